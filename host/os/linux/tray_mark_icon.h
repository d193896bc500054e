#pragma once

#include <QIcon>

namespace vantor::os {

// The tray's brand mark (a ring bitten at its upper right, the dot in the
// bite), painted at whatever size and pixel ratio is asked: white (variants
// 0, 1) or near-black (2, 3), solid (even) or half transparent (odd). A null
// icon for any other variant. Main thread, as every QIcon.
QIcon TrayMarkIcon(int variant);

}  // namespace vantor::os
