#pragma once

// "bridge/vpn": the module's calls to the host for the tunnel, quick mode,
// probes and diagnostics. Names, argument keys and the reply words both
// sides read; the JSON replies are records of vpn_replies.h.
namespace vantor::bridge::vpn {

inline constexpr char kChannel[] = "bridge/vpn";

// Answered through the helper service.
inline constexpr char kStart[] = "start";
inline constexpr char kStop[] = "stop";
inline constexpr char kStatus[] = "status";
inline constexpr char kSwitchNode[] = "switchNode";
inline constexpr char kSetMode[] = "setMode";
inline constexpr char kStats[] = "stats";
// Answered inside the host.
inline constexpr char kKernelLog[] = "neLog";
inline constexpr char kAppVersion[] = "appVersion";
inline constexpr char kFastModeEnable[] = "fastModeEnable";
inline constexpr char kFastModeDisable[] = "fastModeDisable";
inline constexpr char kFastModeStatus[] = "fastModeStatus";
inline constexpr char kDetectNetworkConflicts[] = "detectNetworkConflicts";
inline constexpr char kCurrentNetwork[] = "currentNetwork";
inline constexpr char kHelperProbe[] = "helperProbe";
inline constexpr char kQuickPreflight[] = "quickPreflight";
inline constexpr char kAbortStart[] = "abortStart";
inline constexpr char kNetworkEnvironment[] = "networkEnvironment";

// Argument keys: "start" and "fastModeEnable" carry the kernel's
// configuration, "switchNode" the node's tag, "setMode" the mode word.
inline constexpr char kConfigKey[] = "config";
inline constexpr char kTagKey[] = "tag";
inline constexpr char kModeKey[] = "mode";

// The keys of the "appVersion" map: the version's name and the build.
inline constexpr char kVersionNameKey[] = "name";
inline constexpr char kVersionCodeKey[] = "code";

// What "switchNode" and "setMode" answer: the kernel took the node or mode,
// or refused it; "err:<code>" when the helper could not ask the kernel.
inline constexpr char kOk[] = "ok";
inline constexpr char kFail[] = "fail";
inline constexpr char kErrorPrefix[] = "err:";

// The mode words of "setMode".
inline constexpr char kModeRule[] = "rule";
inline constexpr char kModeGlobal[] = "global";
inline constexpr char kModeDirect[] = "direct";

// The tunnel's state words in the "status" reply.
inline constexpr char kConnected[] = "connected";
inline constexpr char kConnecting[] = "connecting";
inline constexpr char kDisconnecting[] = "disconnecting";
inline constexpr char kDisconnected[] = "disconnected";

// The code of a quick-mode reply that did what was asked is kOk;
// "fastModeDisable" when quick mode was not on: stopped all the same.
inline constexpr char kNotOnCode[] = "not_on";

// How the last quick-mode kernel ended ("fastModeStatus" "exitKind").
inline constexpr char kExitAsked[] = "asked";
inline constexpr char kExitKilled[] = "killed";
inline constexpr char kExitCrashed[] = "crashed";

}  // namespace vantor::bridge::vpn
