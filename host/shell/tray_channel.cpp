/*
 * Answers the module's tray calls and carries host events the other way. `Configure` copies the
 * hooks, `Register` then ties `Handle` to the messenger, and `Handle` picks a branch by method
 * name, reading arguments through helpers that turn a missing or mistyped value into a default
 * instead of an error. The launch link is shared state: `Handle` gives it away, and
 * `DeliverLaunchUrl` looks at `m_linkTaken` to choose between storing a new link and sending it.
 * The tray pointer is atomic because `SetTray` may run on another thread.
 */
#include "host/shell/tray_channel.h"

#include "channels/bridge/events.h"
#include "channels/bridge/tray.h"
#include "channels/method_channel.h"
#include "host/common/app_log.h"
#include "host/common/text_convert.h"
#include "host/os/file_reveal.h"
#include "host/os/file_system.h"
#include "host/os/system_info.h"
#include "host/os/tray_status_sink.h"
#include "host/shell/autostart_entry.h"
#include "host/shell/tray_label_set.h"

namespace vantor::host {

namespace {

constexpr std::string_view kTrayChannelName = bridge::tray::kChannel;
constexpr std::string_view kEventsChannelName = bridge::events::kChannel;

void trayChannelLog(std::string_view text) { LogLine("[vantor/vpn] ", text); }

// The result points into `arguments` and is valid only as long as that value lives unchanged. Null
// means no map or no such key.
const Value* findTrayArg(const Value& arguments, std::string_view key) {
  const Value::Map* map = arguments.asMap();
  if (map == nullptr) return nullptr;
  const auto it = map->find(key);
  return it == map->end() ? nullptr : &it->second;
}

std::string readTrayString(const Value& arguments, std::string_view key) {
  const Value* value = findTrayArg(arguments, key);
  const std::string* text = value ? value->asString() : nullptr;
  return text ? *text : std::string();
}

// `fallback` covers a value that is not a bool as well as a missing one.
bool readTrayBool(const Value& arguments, std::string_view key, bool fallback) {
  const Value* value = findTrayArg(arguments, key);
  return value ? value->asBool().value_or(fallback) : fallback;
}

}  // namespace

TrayChannel::TrayChannel(TrayChannelDeps deps) : m_deps(std::move(deps)) {}

void TrayChannel::Configure(const TrayChannelHooks& hooks) { m_hooks = hooks; }

void TrayChannel::Register(MessengerEndpoint& messenger) {
  // The stored pointer doubles as the registered flag, and the sending methods test it before they
  // use it.
  if (m_messenger != nullptr) return;
  m_messenger = &messenger;
  MethodChannel(messenger, std::string(kTrayChannelName)).setMethodCallHandler([this](MethodCall call, MethodReply reply) {
    Handle(call, reply);
  });
}

void TrayChannel::Handle(const MethodCall& call, const MethodReply& reply) {
  const std::string& method = call.method;
  const Value& arguments = call.arguments;
  if (method == bridge::tray::kLabels) {
    handleLabels(arguments);
    reply.success();
  } else if (method == bridge::tray::kCloseBehavior) {
    // Without a readable flag the answer is to keep running.
    if (m_hooks.storeCloseBehaviour) m_hooks.storeCloseBehaviour(readTrayBool(arguments, bridge::tray::kKeepRunningKey, true));
    reply.success();
  } else if (method == bridge::tray::kLaunchInfo) {
    reply.success(Value(Value::Map{{bridge::tray::kHiddenKey, Value(m_hooks.startedHidden)}}));
  } else if (method == bridge::tray::kTakeLaunchUrl) {
    std::string link = std::move(m_hooks.launchLink);
    m_hooks.launchLink.clear();
    // Set even when no link was waiting: the module has asked once, so later links are sent to it
    // instead of being stored for a question that may not come again.
    m_linkTaken = true;
    reply.success(link.empty() ? Value() : Value(std::move(link)));
  } else if (method == bridge::tray::kAutoStartGet) {
    reply.success(Value(m_deps.autostart && m_deps.autostart->IsEnabled()));
  } else if (method == bridge::tray::kAutoStartSet) {
    const bool on = readTrayBool(arguments, bridge::tray::kOnKey, false);
    if (!m_deps.autostart || !m_deps.autostart->Set(on)) {
      trayChannelLog(on ? "开机自启写不进注册表(可能被组策略/安全软件拦了)" : "开机自启删不掉(可能被组策略/安全软件拦了)");
    }
    // Reads the entry back instead of echoing `on`, so after a failed write the module sees the
    // state that really holds.
    reply.success(Value(m_deps.autostart && m_deps.autostart->IsEnabled()));
  } else if (method == bridge::tray::kDownloadsDirectory) {
    std::string folder = DownloadsFolder();
    reply.success(folder.empty() ? Value() : Value(std::move(folder)));
  } else if (method == bridge::tray::kRevealFile) {
    reply.success(Value(RevealFile(readTrayString(arguments, bridge::tray::kPathKey))));
  } else if (method == bridge::tray::kQuitApp) {
    const bool haveQuit = static_cast<bool>(m_hooks.quit);
    if (haveQuit) {
      trayChannelLog("应用内更新:已交出安装包,排上正常退出(与托盘「退出岫珀」同一条路)");
      // Posted rather than called, so the reply below goes out before the quit begins.
      if (m_deps.postToPlatformThread) m_deps.postToPlatformThread(m_hooks.quit);
    }
    reply.success(Value(haveQuit));
  } else if (method == bridge::tray::kModel) {
    // Loaded once, so the null check and the call below use the same pointer even if `SetTray`
    // swaps it meanwhile.
    if (os::TrayStatusSink* tray = m_tray.load()) {
      os::TrayModel model;
      model.canConnect = readTrayBool(arguments, bridge::tray::kCanConnectKey, false);
      model.connStatus = readTrayString(arguments, bridge::tray::kConnStatusKey);
      model.node = ToUtf16(readTrayString(arguments, bridge::tray::kNodeKey));
      tray->SetModel(model);
    }
    reply.success();
  } else {
    reply.notImplemented();
  }
}

void TrayChannel::handleLabels(const Value& arguments) {
  TrayLabelSet received;
  for (std::size_t i = 0; i < TrayLabelSet::kCount; ++i) {
    // A label the module leaves out becomes an empty string in `received`; the previous text is
    // not carried over here.
    received.At(i) = ToUtf16(readTrayString(arguments, TrayLabelSet::Keys()[i]));
  }
  TrayLabelSet::MakeCurrent(received);
  // Serializes the current set, not `received`, so what is saved is what `MakeCurrent` put in
  // force.
  if (m_hooks.saveLabels) m_hooks.saveLabels(TrayLabelSet::Serialize(TrayLabelSet::Current()));
}

void TrayChannel::EmitEvent(const std::string& method, const std::string& text) {
  if (m_messenger == nullptr) return;
  // An empty text is sent as a null value, unlike in `InvokeTrayMethodWithArg`, which sends the
  // empty string itself.
  MethodChannel(*m_messenger, std::string(kEventsChannelName)).invokeMethod(method, text.empty() ? Value() : Value(text));
}

void TrayChannel::InvokeTrayMethod(const std::string& method) {
  if (m_messenger == nullptr) return;
  MethodChannel(*m_messenger, std::string(kTrayChannelName)).invokeMethod(method);
}

void TrayChannel::InvokeTrayMethodWithArg(const std::string& method, const std::string& text) {
  if (m_messenger == nullptr) return;
  MethodChannel(*m_messenger, std::string(kTrayChannelName)).invokeMethod(method, Value(text));
}

void TrayChannel::DeliverLaunchUrl(const std::string& link) {
  if (link.empty()) return;
  if (m_linkTaken && m_messenger != nullptr) {
    MethodChannel(*m_messenger, std::string(kTrayChannelName)).invokeMethod(bridge::tray::kOpenUrl, Value(link));
    return;
  }
  // Only one link waits at a time: if two arrive before the module asks, it gets the second.
  m_hooks.launchLink = link;
}

std::string TrayChannel::DownloadsFolder() const {
  if (!m_deps.knownFolders) return {};
  const std::optional<std::string> folder = m_deps.knownFolders->Downloads();
  if (!folder || folder->empty()) return {};
  // A folder that cannot be created counts as none, so callers never receive a path whose creation
  // just failed.
  if (m_deps.fileSystem && m_deps.fileSystem->CreateDirectories(*folder) != 0) return {};
  return *folder;
}

bool TrayChannel::RevealFile(const std::string& path) const {
  if (path.empty() || !m_deps.fileSystem || !m_deps.reveal) return false;
  os::FileAttributes attributes;
  // Only an existing entry that is not a directory is revealed; a failed attribute query ends in
  // false too.
  if (m_deps.fileSystem->Attributes(path, &attributes) != 0 || attributes.directory) return false;
  return m_deps.reveal->Reveal(path);
}

}  // namespace vantor::host
