#pragma once

#include <string>
#include <vector>

namespace vantor::kernel {

// SNTP query (RFC 4330) to every server at once; the first valid answer wins.
// Returns the one-line JSON answer {"ok":true,"seconds":x} (true time minus
// device time) or {"ok":false,"err":"..."}. Never throws; may leave worker
// threads blocked in name lookups behind, so callers end the process after.
std::string ntpProbe(const std::vector<std::string>& servers, double timeoutSec);

}  // namespace vantor::kernel
