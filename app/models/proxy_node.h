#pragma once

#include "core/engine/engine_state.h"

namespace vantor::ui {

// One server as the screens show it: the engine's own node view, so the screens
// share its lists instead of copying thousands of texts at each new one.
using ProxyNode = NodeView;

}  // namespace vantor::ui
