/*
 * Drives a tray icon's disconnect through a real Unix pipe to a test server that refuses the stop,
 * and checks that the tray returns to running. The tray is published in a shared CurrentTray that
 * the adapter's services hold too, and the menu choice reaches the adapter through the wiring. A
 * reply is applied only when this thread's Qt event loop runs, so the test has to spin that loop
 * rather than block.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "../bridge/helper_server_fixture.h"
#include "host/bridge/helper_transport.h"
#include "host/common/quit_gate.h"
#include "host/os/fake/fake_host_services.h"
#include "host/os/fake/fake_pipe.h"
#include "host/os/fake/fake_tray_backend.h"
#include "host/os/linux/qt_tray_clock.h"
#include "host/os/linux/unix_pipe_transport.h"
#include "host/program/tray_wiring.h"
#include "host/shell/current_tray.h"
#include "host/shell/tray_label_set.h"

using vantor::host::TrayState;
using vantor::test::cmdOf;
using vantor::test::TestServer;
using vantor::test::writeAll;

namespace {

// Runs the loop until `done` holds; a stuck wait fails instead of hanging.
void runUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(1);
  // The loop is the shot's context object, so a wait that ends early destroys the loop and drops
  // this timer with it.
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  loop.exec();
  // A fatal assertion leaves only this helper; the calling test goes on to its own checks.
  ASSERT_TRUE(done());
}

// The tray's disconnect over the real pipe lane: the helper refuses the stop
// while running, and the tray settles back on its own thread.
TEST(TrayOverTheHelper, RefusedStopSettlesBackToRunning) {
  vantor::host::TrayLabelSet::MakeCurrent(vantor::host::TrayLabelSet::BuiltIn());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TestServer server(dir.path().toStdString(), [](int fd, const std::string& line) {
    if (cmdOf(line) == "stop") writeAll(fd, "{\"ok\":false,\"status\":\"running\",\"code\":\"busy\"}\n");
  });

  vantor::os::FakeHostServices fakes;
  auto current = std::make_shared<vantor::host::CurrentTray>();
  auto serviceManager = std::make_shared<vantor::os::FakeServiceManager>();
  // The test server runs inside this process, so the record carries this pid and systemUid is this
  // user's.
  serviceManager->record = {true, true, 0, true, 4, static_cast<std::uint32_t>(::getpid()), true, "LocalSystem"};
  serviceManager->systemUid = ::getuid();
  vantor::os::HostServices services = fakes.services();
  services.pipeTransport = std::make_shared<vantor::os::UnixPipeTransport>(dir.path().toStdString());
  services.serviceManager = serviceManager;
  services.tray = current;
  services.timing = vantor::test::realClockTiming();
  vantor::host::QuitGate gate;
  vantor::HelperTransportAdapter adapter(u"\\\\.\\pipe\\Vantor-helper", u"VantorHelper", services, gate);

  auto backend = std::make_shared<vantor::os::RecordingTrayBackend>();
  vantor::host::TrayIcon tray(backend, std::make_shared<vantor::os::QtTrayClock>(), nullptr);
  vantor::host::TrayWiring wiring;
  wiring.transport = [&adapter] { return &adapter; };
  CreateAndPublishTray(tray, MakeTrayCallbacks(wiring, current), {current.get(), nullptr, nullptr, nullptr});
  tray.SetStatusWord("running", false);

  backend->OpenMenu();
  backend->Choose(1001);
  // Holds however fast the server answers, as a reply can't be applied until runUntil lets the
  // loop run.
  ASSERT_EQ(tray.hostState(), TrayState::Stopping);
  runUntil([&] { return !tray.stopPending(); });
  EXPECT_EQ(tray.hostState(), TrayState::Running);
  EXPECT_EQ(backend->toolTip, u"Vantor 岫珀 \u2014 已连接 \u00B7 断开失败\uff0c请再试一次");
  EXPECT_EQ(backend->toolTipThread, std::this_thread::get_id());
  // The refusal alone ended the wait: no status poll followed the stop.
  EXPECT_EQ(server.lines().size(), 1u);
  adapter.Shutdown();
  WithdrawTray(tray, {current.get(), nullptr, nullptr, nullptr});
}

}  // namespace
