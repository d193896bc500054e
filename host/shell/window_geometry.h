#pragma once

#include <optional>

namespace vantor::host {

struct WorkArea {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct WindowGeometry {
  int x = 10;
  int y = 10;
  int width = 1040;
  int height = 840;
  bool operator==(const WindowGeometry&) const = default;
};

// The main window's logical origin and size: 1040 x 840 at most, centred in
// the primary work area (physical pixels, `scale` = DPI / 96); (10, 10) and
// the full size when there is no work area.
WindowGeometry ComputeWindowGeometry(std::optional<WorkArea> workArea, double scale);

}  // namespace vantor::host
