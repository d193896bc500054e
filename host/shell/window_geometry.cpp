/*
 * Works out the main window's first position in logical pixels and cuts later placement requests
 * down to a work area.
 */
#include "host/shell/window_geometry.h"

#include <algorithm>

namespace vantor::host {

WindowGeometry ComputeWindowGeometry(std::optional<WorkArea> workArea, double scale) {
  WindowGeometry geometry;
  if (!workArea) return geometry;
  // Written as a negation so that NaN, like zero or a negative scale, becomes 1.0.
  if (!(scale > 0)) scale = 1.0;
  // For a 1920 x 1040 area at scale 1.5 this gives 1280 x 693, so the window is 1040 x 693 at x =
  // 120, y = 0 from the area's corner.
  const int logicalWidth = static_cast<int>((workArea->right - workArea->left) / scale);
  const int logicalHeight = static_cast<int>((workArea->bottom - workArea->top) / scale);
  geometry.width = std::min(1040, logicalWidth);
  geometry.height = std::min(840, logicalHeight);
  geometry.x = static_cast<int>(workArea->left / scale) + std::max(0, (logicalWidth - geometry.width) / 2);
  geometry.y = static_cast<int>(workArea->top / scale) + std::max(0, (logicalHeight - geometry.height) / 2);
  return geometry;
}

WindowPlacement ClampToWorkArea(WindowPlacement request, bool maximisedOrMinimised, const WindowGeometry& workArea) {
  if (request.keepSize || maximisedOrMinimised) return request;
  if (workArea.width <= 0 || workArea.height <= 0) return request;
  if (request.width <= workArea.width && request.height <= workArea.height) return request;
  request.width = std::min(request.width, workArea.width);
  request.height = std::min(request.height, workArea.height);
  if (request.keepPlace) return request;
  const int right = workArea.x + workArea.width;
  const int bottom = workArea.y + workArea.height;
  // The width was cut above, so right - width is not left of the area: with an area of 0 to 1280,
  // a request at 500 and 1500 wide ends at 0, 1280 wide.
  request.x = std::max(workArea.x, std::min(request.x, right - request.width));
  request.y = std::max(workArea.y, std::min(request.y, bottom - request.height));
  return request;
}

}  // namespace vantor::host
