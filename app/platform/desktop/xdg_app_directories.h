#pragma once

#include <QProcessEnvironment>

#include "core/contracts/tunnel_platform_records.h"

namespace vantor {

// The application's folders on a desktop that follows the XDG base
// directories: support in $XDG_DATA_HOME/Vantor, logs in
// $XDG_STATE_HOME/Vantor/logs, cache in $XDG_CACHE_HOME/Vantor. An unset or
// relative variable falls back to ~/.local/share, ~/.local/state and ~/.cache.
AppDirectories xdgAppDirectories(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// Creates the three folders (user-only when new); false when one cannot be made.
bool createAppDirectories(const AppDirectories& directories);

}  // namespace vantor
