/*
 * Drives the notification channel the way the module does, through a messenger, with fakes for the
 * registry, launcher, environment, tray backend and clock. Each call travels from the module end
 * to the handler registered on the host end, and the tests compare the reply with what the fakes
 * recorded. Showing a notice needs a tray icon that was created and handed to the channel, so
 * tests choose whether and when to publish it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channels/bridge/notify.h"
#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "host/common/text_convert.h"
#include "host/os/fake/fake_basics.h"
#include "host/os/fake/fake_detached_launcher.h"
#include "host/os/fake/fake_registry.h"
#include "host/os/fake/fake_tray_backend.h"
#include "host/os/fake/fake_tray_clock.h"
#include "host/os/registry.h"
#include "host/shell/notification_channel.h"
#include "host/shell/tray_icon.h"
#include "support/run_task.h"

using vantor::Messenger;
using vantor::MethodChannel;
using vantor::MethodResult;
using vantor::Value;
using vantor::host::NotificationChannel;
using vantor::host::TrayIcon;
using vantor::test::runTask;

namespace {

constexpr std::u16string_view kPushKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications";

class NotificationChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { channel.Register(messenger.host()); }

  // Runs the call to its end before returning, so a test can inspect the fakes right after it.
  MethodResult call(const std::string& method, Value argument = {}) {
    return runTask(MethodChannel(messenger.module(), vantor::bridge::notify::kChannel).invokeMethod(method, std::move(argument)));
  }
  // A test that wants the tray host missing has to set hostAvailable before this, because Create()
  // runs here.
  void publishTray() {
    tray.Create({});
    channel.SetTray(&tray);
  }
  static Value notice(const std::string& title, const std::string& body) {
    return Value(Value::Map{{"id", Value(7)}, {"title", Value(title)}, {"body", Value(body)}});
  }

  std::shared_ptr<vantor::os::FakeRegistry> registry = std::make_shared<vantor::os::FakeRegistry>();
  std::shared_ptr<vantor::os::FakeDetachedLauncher> launcher = std::make_shared<vantor::os::FakeDetachedLauncher>();
  std::shared_ptr<vantor::os::FakeEnvironment> environment = std::make_shared<vantor::os::FakeEnvironment>();
  std::shared_ptr<vantor::os::RecordingTrayBackend> backend = std::make_shared<vantor::os::RecordingTrayBackend>();
  // Declared after the backend it is built from and before the channel, which keeps a plain
  // pointer to it. Members are destroyed in reverse order, so the tray outlives the channel.
  TrayIcon tray{backend, std::make_shared<vantor::os::FakeTrayClock>(), nullptr};
  Messenger messenger;
  NotificationChannel channel{registry, launcher, environment};
};

TEST_F(NotificationChannelTest, PermissionFollowsToastEnabledWithoutPrompting) {
  // Only a DWORD of 0 denies. A missing value grants, and so does the text 0, because its type is
  // not a number.
  const struct {
    const char* name;
    std::optional<vantor::os::RegValue> value;
    bool granted;
  } cases[] = {
      {"absent", std::nullopt, true},
      {"0", vantor::os::RegValue::Dword(0), false},
      {"1", vantor::os::RegValue::Dword(1), true},
      {"a text", vantor::os::RegValue::String(u"0"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The registry is shared by all rounds, so the value of the previous case has to go first. On
    // the first round there is nothing to delete, hence the unchecked result.
    registry->DeleteValue(vantor::os::RegRoot::CurrentUser, kPushKey, u"ToastEnabled");
    if (c.value) {
      ASSERT_EQ(registry->OpenKey(vantor::os::RegRoot::CurrentUser, kPushKey, vantor::os::RegAccess::Set, true), 0u);
      ASSERT_EQ(registry->SetValue(vantor::os::RegRoot::CurrentUser, kPushKey, u"ToastEnabled", *c.value), 0u);
    }
    const MethodResult permission = call("permission");
    ASSERT_TRUE(permission.isSuccess());
    EXPECT_EQ(*permission.result.asString(), c.granted ? "granted" : "denied");
    const MethodResult request = call("requestPermission");
    ASSERT_TRUE(request.isSuccess());
    EXPECT_EQ(*request.result.asBool(), c.granted);
  }
  // Asking for permission only reads the setting: no program was started and no balloon shown.
  EXPECT_TRUE(launcher->started.empty());
  EXPECT_TRUE(backend->messages.empty());
}

TEST_F(NotificationChannelTest, ShowPutsACutBalloonOnTheTray) {
  // Without a tray a notice cannot be shown, which gives false, while clearing still reports
  // success.
  EXPECT_FALSE(*call("show", notice("t", "b")).result.asBool());
  EXPECT_TRUE(*call("clearTunnelAlerts").result.asBool());

  publishTray();
  // The title is cut to 63 units and the body to 255.
  const MethodResult shown = call("show", notice(std::string(200, 'T'), std::string(1000, 'B')));
  ASSERT_TRUE(shown.isSuccess());
  EXPECT_TRUE(*shown.result.asBool());
  ASSERT_EQ(backend->messages.size(), 1u);
  EXPECT_EQ(backend->messages[0].title, std::u16string(63, u'T'));
  EXPECT_EQ(backend->messages[0].body, std::u16string(255, u'B'));

  // Cut by UTF-16 code units, never inside a pair.
  const std::string emoji = "\xF0\x9F\x98\x80";
  // 62 letters and an emoji of two units make 64, one over the limit. Cutting at 63 would split
  // the pair, so the whole emoji goes and 62 units remain.
  std::string title(62, 'a');
  title += emoji;
  EXPECT_TRUE(*call("show", notice(title, "\xE4\xBD\xA0")).result.asBool());
  EXPECT_EQ(backend->messages.back().title, std::u16string(62, u'a'));
  EXPECT_EQ(backend->messages.back().body, u"你");

  // An argument that is not a map still shows a balloon, with an empty title and body.
  EXPECT_TRUE(*call("show", Value("not a map")).result.asBool());
  EXPECT_EQ(backend->messages.back(), (vantor::os::RecordingTrayBackend::Message{}));

  EXPECT_TRUE(*call("clearTunnelAlerts").result.asBool());
  // Only the second clear reached the backend; the first came before the tray was published.
  EXPECT_EQ(backend->clears, 1);
}

TEST_F(NotificationChannelTest, ShowWithoutTheIconInTheTrayIsFalse) {
  backend->hostAvailable = false;
  publishTray();
  EXPECT_FALSE(*call("show", notice("t", "b")).result.asBool());
  EXPECT_TRUE(*call("clearTunnelAlerts").result.asBool());
  EXPECT_EQ(backend->clears, 0);
}

TEST_F(NotificationChannelTest, OtherMethodsAreNotImplemented) {
  publishTray();
  // The tray is published first, so an accidental balloon would show up in the backend. Method
  // names are matched with their case.
  EXPECT_TRUE(call("schedule", notice("t", "b")).isNotImplemented());
  EXPECT_TRUE(call("Show", notice("t", "b")).isNotImplemented());
  EXPECT_TRUE(backend->messages.empty());
}

TEST_F(NotificationChannelTest, OpenSettingsStartsTheDesktopsOwnPage) {
  EXPECT_FALSE(*call("openSettings").result.asBool());

  // With both programs installed and no desktop named, the GNOME one is started. Setting KDE
  // afterwards changes the choice for the same channel, so the variable is read at each call and
  // not kept from construction.
  launcher->installed = {"gnome-control-center", "systemsettings"};
  EXPECT_TRUE(*call("openSettings").result.asBool());
  environment->vars["XDG_CURRENT_DESKTOP"] = "KDE";
  EXPECT_TRUE(*call("openSettings").result.asBool());
  EXPECT_EQ(launcher->started, (std::vector<std::vector<std::string>>{{"gnome-control-center", "notifications"},
                                                                      {"systemsettings", "kcm_notifications"}}));
  // An installed program is not enough for true; the start itself has to succeed.
  launcher->failStarts = true;
  EXPECT_FALSE(*call("openSettings").result.asBool());
}

}  // namespace
