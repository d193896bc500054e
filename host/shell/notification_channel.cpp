/*
 * Answers the module's notification calls by mapping each method name to a registry read, a
 * program start or a balloon on the tray icon. Register routes incoming calls to HandleCall, which
 * replies once on every path. The tray pointer is shared with other threads through an atomic and
 * may be null at any time.
 */
#include "host/shell/notification_channel.h"

#include <string>
#include <vector>

#include "channels/bridge/notify.h"
#include "channels/method_channel.h"
#include "host/common/text_convert.h"
#include "host/os/detached_launcher.h"
#include "host/os/registry.h"
#include "host/os/system_info.h"
#include "host/shell/tray_icon.h"

namespace vantor::host {

namespace {

constexpr std::u16string_view kPushNotificationsKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications";

// A non-map argument, a missing key and a value that is not a string all give an empty text, so a
// malformed call still shows what it can.
std::u16string noticeText(const Value& argument, const char* key) {
  const Value::Map* map = argument.asMap();
  if (map == nullptr) return {};
  const auto it = map->find(key);
  if (it == map->end()) return {};
  const std::string* text = it->second.asString();
  return text != nullptr ? ToUtf16(*text) : std::u16string();
}

}  // namespace

NotificationChannel::NotificationChannel(std::shared_ptr<os::Registry> registry,
                                         std::shared_ptr<os::DetachedLauncher> launcher,
                                         std::shared_ptr<os::Environment> environment)
    : m_registry(std::move(registry)), m_launcher(std::move(launcher)), m_environment(std::move(environment)) {}

void NotificationChannel::Register(MessengerEndpoint& messenger) {
  if (m_registered) return;
  m_registered = true;
  // The handler captures this object, which therefore has to outlive any call the messenger can
  // still deliver.
  MethodChannel(messenger, bridge::notify::kChannel).setMethodCallHandler([this](MethodCall call, MethodReply reply) {
    HandleCall(call, reply);
  });
}

// Every doubtful case counts as granted: no registry, a failed query, another value type or an
// unreadable number. A stored 1 gives true, a stored 0 false.
bool NotificationChannel::PermissionGranted() const {
  if (!m_registry) return true;
  os::RegValue value;
  if (m_registry->QueryValue(os::RegRoot::CurrentUser, kPushNotificationsKey, u"ToastEnabled", &value) != 0) {
    return true;
  }
  if (value.type != os::kRegDword) return true;
  const auto number = value.AsDword();
  return !(number && *number == 0);
}

bool NotificationChannel::OpenSettings() const {
  if (!m_launcher) return false;
  std::vector<std::vector<std::string>> candidates = {{"gnome-control-center", "notifications"},
                                                      {"systemsettings", "kcm_notifications"}};
  const std::string desktop = m_environment ? m_environment->Get("XDG_CURRENT_DESKTOP").value_or("") : "";
  // The variable can hold a colon-separated list, so KDE is searched for within it; a match puts
  // the KDE program first and leaves the other as fallback.
  if (desktop.find("KDE") != std::string::npos) std::swap(candidates[0], candidates[1]);
  for (const auto& command : candidates) {
    // The first installed program decides the result: when its start fails, the second is not
    // tried.
    if (m_launcher->Has(command.front())) return m_launcher->Start(command);
  }
  return false;
}

void NotificationChannel::HandleCall(const MethodCall& call, const MethodReply& reply) {
  const std::string& method = call.method;
  if (method == bridge::notify::kPermission) {
    reply.success(Value(PermissionGranted() ? bridge::notify::kGranted : bridge::notify::kDenied));
  } else if (method == bridge::notify::kRequestPermission) {
    // Same check as the permission query, but the reply is a bool instead of a granted or denied
    // value.
    reply.success(Value(PermissionGranted()));
  } else if (method == bridge::notify::kOpenSettings) {
    reply.success(Value(OpenSettings()));
  } else if (method == bridge::notify::kShow) {
    // Loaded once, so that the null test and the call below use the same pointer even if SetTray
    // runs in between.
    TrayIcon* tray = m_tray.load();
    if (tray == nullptr) {
      reply.success(Value(false));
      return;
    }
    // Cut works on the converted text, so its limits apply to UTF-16 and not to the UTF-8 bytes
    // received.
    const std::u16string title = TrayIcon::Cut(noticeText(call.arguments, bridge::notify::kTitleKey), TrayIcon::kTitleUnits);
    const std::u16string body = TrayIcon::Cut(noticeText(call.arguments, bridge::notify::kBodyKey), TrayIcon::kBodyUnits);
    reply.success(Value(tray->ShowBalloon(title, body)));
  } else if (method == bridge::notify::kClearTunnelAlerts) {
    if (TrayIcon* tray = m_tray.load()) tray->ClearBalloon();
    // Without a tray there is no balloon to clear, which counts as success too.
    reply.success(Value(true));
  } else {
    reply.notImplemented();
  }
}

}  // namespace vantor::host
