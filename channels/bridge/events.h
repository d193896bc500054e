#pragma once

// "bridge/events": notices from the host to the module; no reply value.
namespace vantor::bridge::events {

inline constexpr char kChannel[] = "bridge/events";

inline constexpr char kWake[] = "wake";
inline constexpr char kClockChanged[] = "clockChanged";
// Carries the network's new name as its argument text.
inline constexpr char kNetwork[] = "network";

}  // namespace vantor::bridge::events
