#pragma once

// "bridge/guard": the host holds a downloaded update package open so that it
// cannot be swapped before the installer runs. The argument is the package's
// path (hold) or the hold's token (release); "holdUpdate" answers the token,
// or null when the file could not be held.
namespace vantor::bridge::guard {

inline constexpr char kChannel[] = "bridge/guard";

inline constexpr char kHoldUpdate[] = "holdUpdate";
inline constexpr char kReleaseUpdate[] = "releaseUpdate";

}  // namespace vantor::bridge::guard
