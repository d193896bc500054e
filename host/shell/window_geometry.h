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

// A request to place or size the main window, in logical pixels. `keepPlace`
// asks for a new size only (the edge stays where the window is); `keepSize`
// for a new place only.
struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool keepPlace = false;
  bool keepSize = false;
  bool operator==(const WindowPlacement&) const = default;
};

// The request as the window may take it: a window larger than the work area
// of the screen nearest to it is cut to that area and, unless it keeps its
// place, moved inside. A request that fits is left alone even when it hangs
// over an edge; so is one for a maximised or minimised window, one that keeps
// its size, and any request when the work area is empty. The caller picks
// the work area of the screen nearest to the requested rectangle (for a
// place-keeping request, the one at the window's current edge).
WindowPlacement ClampToWorkArea(WindowPlacement request, bool maximisedOrMinimised, const WindowGeometry& workArea);

}  // namespace vantor::host
