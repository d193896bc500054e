#pragma once

// "bridge/notify": the desktop's notifications.
namespace vantor::bridge::notify {

inline constexpr char kChannel[] = "bridge/notify";

inline constexpr char kPermission[] = "permission";
inline constexpr char kRequestPermission[] = "requestPermission";
inline constexpr char kOpenSettings[] = "openSettings";
inline constexpr char kShow[] = "show";
inline constexpr char kSchedule[] = "schedule";
inline constexpr char kClearTunnelAlerts[] = "clearTunnelAlerts";

// "permission" answers one of these words.
inline constexpr char kGranted[] = "granted";
inline constexpr char kDenied[] = "denied";

// A notice's keys ("show", and each of "schedule"'s reminders).
inline constexpr char kIdKey[] = "id";
inline constexpr char kTitleKey[] = "title";
inline constexpr char kBodyKey[] = "body";
inline constexpr char kGroupKey[] = "group";
inline constexpr char kFireAtMsKey[] = "fireAtMs";
inline constexpr char kExpireAtMsKey[] = "expireAtMs";
inline constexpr char kRemindersKey[] = "reminders";

}  // namespace vantor::bridge::notify
