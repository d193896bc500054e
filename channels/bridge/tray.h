#pragma once

// "bridge/tray": both ways. The module asks the host about the tray, start-up,
// autostart, files and quitting; the host tells the module of tray clicks and
// links handed to the program.
namespace vantor::bridge::tray {

inline constexpr char kChannel[] = "bridge/tray";

// Module to host.
inline constexpr char kLabels[] = "labels";
inline constexpr char kCloseBehavior[] = "closeBehavior";
inline constexpr char kLaunchInfo[] = "launchInfo";
inline constexpr char kTakeLaunchUrl[] = "takeLaunchUrl";
inline constexpr char kAutoStartGet[] = "autoStartGet";
inline constexpr char kAutoStartSet[] = "autoStartSet";
inline constexpr char kDownloadsDirectory[] = "downloadsDirectory";
inline constexpr char kRevealFile[] = "revealFile";
inline constexpr char kQuitApp[] = "quitApp";
inline constexpr char kModel[] = "model";

// Host to module.
inline constexpr char kTrayToggle[] = "trayToggle";
inline constexpr char kTrayOpen[] = "trayOpen";
// Carries the link as its argument text.
inline constexpr char kOpenUrl[] = "openUrl";

// Argument and reply keys.
inline constexpr char kKeepRunningKey[] = "keepRunning";
inline constexpr char kHiddenKey[] = "hidden";
inline constexpr char kOnKey[] = "on";
inline constexpr char kPathKey[] = "path";
inline constexpr char kCanConnectKey[] = "canConnect";
inline constexpr char kConnStatusKey[] = "connStatus";
inline constexpr char kNodeKey[] = "node";

}  // namespace vantor::bridge::tray
