/*
 * Runs the built vantor program as a real process against private Xvfb displays and judges it from
 * outside, by its output, exit status, windows and the registry below its config folder. The
 * fixture gives each test a new home, starts clients in it and collects what they print. An xcb
 * message stands in for the window manager's close request, xdotool lists windows and trayer hosts
 * the notification area. Tests wait for a line in the client's output before they act on its
 * window, because that line marks the state the next step depends on.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/os/linux/file_registry.h"
#include "host/shell/runner_settings.h"
#include "support/test_paths.h"
#include "support/xvfb_server.h"

namespace {

const QString kVantorProgram = (vantor::test::testBinDir() + QStringLiteral("/vantor"));
// mappedWindows() spells this title out again in its search pattern, so the two have to change
// together.
const QString kBrandTitle = QStringLiteral("Vantor 岫珀");

// Passing 0 for only_if_exists makes the server create an atom it does not know yet. A missing
// reply gives XCB_ATOM_NONE, and the reply is malloc memory that the caller has to free.
xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// What a window manager sends when the user closes a window. The request is
// checked, a round trip: an X server that sees the connection hang up before
// it has read a request drops that request.
bool askToClose(const QString& display, const QString& windowId) {
  xcb_connection_t* connection = xcb_connect(display.toUtf8().constData(), nullptr);
  // xcb_connect returns an object even when it fails, so only this check shows the failure, and
  // the object still has to be released.
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return false;
  }
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = windowId.toUInt();
  // WM_PROTOCOLS carrying WM_DELETE_WINDOW asks the client to close and leaves the decision to it.
  // Destroying the window instead would bypass the choice between hiding and quitting that these
  // tests examine.
  event.type = atomNamed(connection, "WM_PROTOCOLS");
  event.data.data32[0] = atomNamed(connection, "WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  const xcb_void_cookie_t sent = xcb_send_event_checked(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                                        reinterpret_cast<const char*>(&event));
  xcb_generic_error_t* error = xcb_request_check(connection, sent);
  // True means that the server accepted the request, not that the client has reacted, so callers
  // still wait for output or for the process to end.
  const bool delivered = error == nullptr;
  std::free(error);
  xcb_disconnect(connection);
  return delivered;
}

// Waits until nobody owns the notification area of screen 0: the X server has
// then cleaned up after a tray host that ended, and its clients were told
// before anything sent later.
bool waitForNoTrayHost(const QString& display) {
  xcb_connection_t* connection = xcb_connect(display.toUtf8().constData(), nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return false;
  }
  const xcb_atom_t selection = atomNamed(connection, "_NET_SYSTEM_TRAY_S0");
  bool owned = true;
  // Nothing sleeps here: each round blocks on a server reply, which paces the loop. The limit
  // counts rounds and not time, and using them all up leaves owned set, so the result is false.
  for (int round = 0; owned && round < 30000; ++round) {
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    owned = owner != nullptr && owner->owner != XCB_NONE;
    std::free(owner);
  }
  xcb_disconnect(connection);
  return !owned;
}

// Fresh XDG folders for the client, and the processes it started.
class WindowHome : public ::testing::Test {
 protected:
  // mkdtemp fills in the X characters in place, so the pattern has to be a writable array. Only
  // the runtime folder is created here, with the owner-only mode that XDG asks for; the other
  // folders are merely named in environment().
  void SetUp() override {
    char pattern[] = "/tmp/vantor-window-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
    ASSERT_EQ(::mkdir((m_root + "/run").c_str(), 0700), 0);
  }
  // Ends the processes from start() that still run, also after an assertion left the test early.
  // SIGTERM gives a client the chance to run its exit sequence, and SIGKILL follows after 10
  // seconds. The folder goes last, since a live process could still write into it.
  void TearDown() override {
    for (auto& process : m_processes) {
      if (process->state() == QProcess::NotRunning) continue;
      ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
      if (!process->waitForFinished(10000)) {
        process->kill();
        process->waitForFinished(10000);
      }
    }
    m_processes.clear();
    std::system(("rm -rf '" + m_root + "'").c_str());
  }

  // Clients of one test share the folders below m_root, which lets a second start meet the first
  // one, while another test gets a different root.
  QProcessEnvironment environment(const QString& display) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(m_root));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(m_root + "/run"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(m_root + "/config"));
    env.insert("XDG_DATA_HOME", QString::fromStdString(m_root + "/data"));
    env.insert("XDG_STATE_HOME", QString::fromStdString(m_root + "/state"));
    env.insert("XDG_CACHE_HOME", QString::fromStdString(m_root + "/cache"));
    // Left in place, these two could make Qt choose another platform than the X server named by
    // the test.
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    // No session bus: nothing may start one on our behalf.
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString("unix:path=" + m_root + "/no-bus"));
    if (display.isEmpty()) {
      env.remove("DISPLAY");
    } else {
      env.insert("DISPLAY", display);
    }
    return env;
  }

  // Adds the process and its output slot together, so both vectors keep the same index. The
  // fixture owns the process; the returned pointer stays valid when the vector grows, because the
  // vector holds unique_ptrs. A failed start is recorded but still returns the pointer.
  QProcess* start(const QString& display, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment(display));
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(kVantorProgram, arguments);
    EXPECT_TRUE(process->waitForStarted(10000));
    m_processes.push_back(std::move(process));
    m_output.emplace_back();
    return m_processes.back().get();
  }

  // Reads the output until it holds `text` (count times).
  bool waitFor(QProcess* process, const std::string& text, int count = 1, int quietLimitMs = 30000) {
    std::string* out = nullptr;
    // The process must come from start(), because only those have an output slot.
    for (std::size_t i = 0; i < m_processes.size(); ++i) {
      if (m_processes[i].get() == process) out = &m_output[i];
    }
    while (true) {
      *out += process->readAll().toStdString();
      // Counts over everything collected so far, so a line from an earlier step counts too, and
      // waiting for its second appearance takes a count of 2.
      int seen = 0;
      for (std::size_t at = out->find(text); at != std::string::npos; at = out->find(text, at + 1)) ++seen;
      // Later output stays in the QProcess from here on, so tests that need the full text append
      // readAll() to the slot.
      if (seen >= count) return true;
      // The limit applies to each silence and not to the whole wait. The call also returns false
      // when the process ends.
      if (!process->waitForReadyRead(quietLimitMs)) return false;
    }
  }

  // Starts trayer and waits until it hosts the notification area.
  void startTrayHost(QProcess& trayHost, const QString& display) {
    // The tray host is a local of the test, so TearDown() does not end it; after an early return
    // the QProcess destructor kills it. The assertions below leave only this helper, which is why
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    trayHost.setProcessEnvironment(environment(display));
    trayHost.start(QStringLiteral("trayer"), {"--edge", "bottom", "--align", "right", "--height", "24"});
    ASSERT_TRUE(trayHost.waitForStarted(10000));
    ASSERT_TRUE(vantor::test::waitForTrayHost(display));
  }

  // The ids of the mapped windows with the brand title; `wait` waits for one.
  QStringList mappedWindows(const QString& display, bool wait) {
    return visibleWindows(display, wait, {QStringLiteral("--name"), QStringLiteral("^Vantor 岫珀$")});
  }

  // The ids of the viewable windows that match `filter` (xdotool search terms).
  QStringList visibleWindows(const QString& display, bool wait, const QStringList& filter) {
    QProcess query;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    query.setProcessEnvironment(env);
    QStringList arguments{QStringLiteral("search")};
    // With --sync xdotool blocks until a window matches, so a check for no window has to pass
    // false or it would sit through the 30 second limit.
    if (wait) arguments << QStringLiteral("--sync");
    arguments << QStringLiteral("--onlyvisible") << filter;
    query.start(QStringLiteral("xdotool"), arguments);
    if (!query.waitForFinished(30000)) {
      query.kill();
      query.waitForFinished();
      return {};
    }
    // The list ends with a newline; without SkipEmptyParts one window would count as two entries.
    return QString::fromUtf8(query.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  }

  QString windowName(const QString& display, const QString& id) {
    QProcess query;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    query.setProcessEnvironment(env);
    query.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id});
    query.waitForFinished(30000);
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
  }

  std::string m_root;
  std::vector<std::unique_ptr<QProcess>> m_processes;
  // Slot i holds the text read so far from m_processes[i], so front() belongs to the first process
  // started and back() to the latest.
  std::vector<std::string> m_output;
};

TEST_F(WindowHome, WithoutADisplayTheClientEndsWithOneAndNoCrash) {
  // The empty string removes DISPLAY altogether, while the other value names a server that cannot
  // be reached. Both have to end the same way.
  for (const QString& display : {QString(), QStringLiteral(":4242")}) {
    QProcess* process = start(display, {});
    ASSERT_TRUE(process->waitForFinished(30000));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << display.toStdString();
    EXPECT_EQ(process->exitCode(), 1) << display.toStdString();
    const std::string out = process->readAll().toStdString();
    EXPECT_NE(out.find("[vantor] 没有可用的显示(DISPLAY 未设置或连不上),主窗口开不出来"), std::string::npos) << out;
    // Nothing that needs the first instance's window ran.
    EXPECT_EQ(out.find("系统代理启动自愈"), std::string::npos) << out;
  }
}

TEST_F(WindowHome, FirstStartMapsTheBrandWindow) {
  vantor::test::XvfbServer x;
  ASSERT_TRUE(x.running());
  QProcess* client = start(x.display(), {});
  ASSERT_TRUE(waitFor(client, "窗口:界面首帧已排好,显示")) << m_output.front();
  const QStringList windows = mappedWindows(x.display(), true);
  ASSERT_EQ(windows.size(), 1);
  EXPECT_EQ(windowName(x.display(), windows.front()), kBrandTitle);
}

TEST_F(WindowHome, TrayStartMapsNothingUntilAskedToShow) {
  vantor::test::XvfbServer x;
  ASSERT_TRUE(x.running());
  QProcess* client = start(x.display(), {QStringLiteral("--tray")});
  // The module has started and asked for its root view: it waits for a show.
  ASSERT_TRUE(waitFor(client, "窗口:托盘启动,界面等第一次显示时再建")) << m_output.front();
  // This is a snapshot, so it means something only after the wait above; taken earlier it could be
  // empty just because the client was still starting.
  EXPECT_TRUE(mappedWindows(x.display(), false).isEmpty());

  // A plain second start brings the window up.
  QProcess* second = start(x.display(), {});
  ASSERT_TRUE(second->waitForFinished(30000));
  EXPECT_EQ(second->exitCode(), 0);
  ASSERT_TRUE(waitFor(client, "窗口:显示并提到前面"));
  EXPECT_EQ(mappedWindows(x.display(), true).size(), 1);
}

// Cryptography and the QR reader are loaded when first needed: a tray start
// in a fresh home decrypts, verifies and decodes nothing.
TEST_F(WindowHome, TrayStartLoadsNeitherCryptographyNorTheQrReader) {
  vantor::test::XvfbServer x;
  ASSERT_TRUE(x.running());
  QProcess* client = start(x.display(), {QStringLiteral("--tray")});
  ASSERT_TRUE(waitFor(client, "窗口:托盘启动,界面等第一次显示时再建")) << m_output.front();
  QFile maps(QStringLiteral("/proc/%1/maps").arg(client->processId()));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const std::string mapped = maps.readAll().toStdString();
  // A control for the loop below: an empty list would contain none of the names and pass, so a
  // library that must be mapped is looked for first.
  ASSERT_NE(mapped.find("libQt6Core"), std::string::npos);
  for (const char* library : {"libcrypto", "libZXing", "vantor_qr_reader"}) {
    EXPECT_EQ(mapped.find(library), std::string::npos) << library;
  }
}

TEST_F(WindowHome, TrayStartBesideATrayHostDocksTheIconAndMapsNoWindow) {
  vantor::test::XvfbServer x;
  ASSERT_TRUE(x.running());
  QProcess trayHost;
  ASSERT_NO_FATAL_FAILURE(startTrayHost(trayHost, x.display()));
  QProcess* client = start(x.display(), {QStringLiteral("--tray")});
  ASSERT_TRUE(waitFor(client, "窗口:托盘启动,界面等第一次显示时再建")) << m_output.front();

  // The icon's window only becomes viewable once the tray host has embedded it.
  const QStringList icons = visibleWindows(x.display(), true, {QStringLiteral("--class"), QStringLiteral("^vantor$")});
  ASSERT_EQ(icons.size(), 1);
  // The class search could match the main window as well, so the single hit must not carry the
  // brand title.
  EXPECT_NE(windowName(x.display(), icons.front()), kBrandTitle);
  EXPECT_TRUE(mappedWindows(x.display(), false).isEmpty());
  EXPECT_EQ(m_output.front().find("托盘图标没建出来"), std::string::npos) << m_output.front();
  trayHost.terminate();
  trayHost.waitForFinished(10000);
}

TEST_F(WindowHome, ClosingHidesToTheTrayWithOneHintOrQuitsInOrderWithoutATrayHost) {
  vantor::test::XvfbServer x;
  ASSERT_TRUE(x.running());
  vantor::os::FileRegistry registry(m_root + "/config/vantor/registry");
  const auto hintShown = [&registry] {
    // The registry lives on the stack, so the shared_ptr gets a deleter that does nothing. Each
    // call builds new settings instead of keeping an object from before the client wrote the flag.
    return vantor::host::RunnerSettings(std::shared_ptr<vantor::os::Registry>(&registry, [](auto*) {}))
        .CloseHintShown();
  };

  // Beside a tray host: hidden, the hint once, still running.
  QProcess trayHost;
  ASSERT_NO_FATAL_FAILURE(startTrayHost(trayHost, x.display()));
  QProcess* client = start(x.display(), {});
  ASSERT_TRUE(waitFor(client, "窗口:界面首帧已排好,显示")) << m_output.front();
  QStringList windows = mappedWindows(x.display(), true);
  ASSERT_EQ(windows.size(), 1);
  EXPECT_FALSE(hintShown());
  ASSERT_TRUE(askToClose(x.display(), windows.front()));
  ASSERT_TRUE(waitFor(client, "窗口:隐藏")) << m_output.front();
  EXPECT_TRUE(hintShown());
  EXPECT_EQ(client->state(), QProcess::Running);
  EXPECT_EQ(m_output.front().find("退出收尾"), std::string::npos);

  // Shown again from a second start, closed again: hidden, no quit.
  QProcess* second = start(x.display(), {});
  ASSERT_TRUE(second->waitForFinished(30000));
  ASSERT_TRUE(waitFor(client, "窗口:显示并提到前面"));
  windows = mappedWindows(x.display(), true);
  ASSERT_EQ(windows.size(), 1);
  ASSERT_TRUE(askToClose(x.display(), windows.front()));
  // The first hide is still in the collected output and would satisfy a count of 1 at once.
  ASSERT_TRUE(waitFor(client, "窗口:隐藏", 2)) << m_output.front();
  EXPECT_EQ(client->state(), QProcess::Running);
  ::kill(static_cast<pid_t>(client->processId()), SIGTERM);
  // The first client has to be gone before the next start, because a plain start beside a running
  // client only brings up that client's window and ends.
  ASSERT_TRUE(client->waitForFinished(30000));
  trayHost.terminate();
  trayHost.waitForFinished(10000);

  // Without a tray host the same close runs the exit sequence once.
  QProcess* alone = start(x.display(), {});
  ASSERT_TRUE(waitFor(alone, "窗口:界面首帧已排好,显示"));
  windows = mappedWindows(x.display(), true);
  ASSERT_EQ(windows.size(), 1);
  ASSERT_TRUE(askToClose(x.display(), windows.front()));
  ASSERT_TRUE(waitFor(alone, "窗口:隐藏")) << m_output.back();
  ASSERT_TRUE(alone->waitForFinished(30000)) << m_output.back() << alone->readAll().toStdString();
  EXPECT_EQ(alone->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(alone->exitCode(), 0);
  std::string out = m_output.back() + alone->readAll().toStdString();
  std::size_t at = 0;
  for (const char* line : {"窗口:隐藏", "退出收尾·先还原系统代理:", "快速模式退出收尾:", "系统代理退出还原:"}) {
    // Each search begins one character after the previous hit, which enforces the order: with a
    // hit at 100, the next line is looked for from 101.
    const std::size_t next = out.find(line, at);
    ASSERT_NE(next, std::string::npos) << line << "\n" << out;
    at = next + 1;
  }
  // Searches again from just after the first hit. The loop has already shown that this hit exists,
  // so adding 1 cannot wrap npos around to 0.
  EXPECT_EQ(out.find("退出收尾·先还原系统代理:", out.find("退出收尾·先还原系统代理:") + 1), std::string::npos);
}

TEST_F(WindowHome, ATrayHostThatEndsTakesTheWayBackSoClosingQuits) {
  vantor::test::XvfbServer x;
  ASSERT_TRUE(x.running());
  QProcess trayHost;
  ASSERT_NO_FATAL_FAILURE(startTrayHost(trayHost, x.display()));
  QProcess* client = start(x.display(), {});
  ASSERT_TRUE(waitFor(client, "窗口:界面首帧已排好,显示")) << m_output.front();
  const QStringList windows = mappedWindows(x.display(), true);
  ASSERT_EQ(windows.size(), 1);

  trayHost.terminate();
  ASSERT_TRUE(trayHost.waitForFinished(10000));
  // The close request travels on another connection than the news of the lost tray. Without this
  // wait it could arrive while the client still counts on a tray, and the window would hide
  // instead of the client quitting.
  ASSERT_TRUE(waitForNoTrayHost(x.display()));
  ASSERT_TRUE(askToClose(x.display(), windows.front()));
  ASSERT_TRUE(client->waitForFinished(30000)) << m_output.front() << client->readAll().toStdString();
  EXPECT_EQ(client->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(client->exitCode(), 0);
  const std::string out = m_output.front() + client->readAll().toStdString();
  EXPECT_NE(out.find("退出收尾·先还原系统代理:"), std::string::npos) << out;
  // Nothing hinted at a tray that is not there.
  vantor::os::FileRegistry registry(m_root + "/config/vantor/registry");
  EXPECT_FALSE(vantor::host::RunnerSettings(std::shared_ptr<vantor::os::Registry>(&registry, [](auto*) {}))
                   .CloseHintShown());
}

// Closed to the tray, the window must not stay out of reach when the tray goes.
TEST_F(WindowHome, AWindowClosedToTheTrayShowsAgainWhenTheTrayHostEnds) {
  vantor::test::XvfbServer x;
  ASSERT_TRUE(x.running());
  QProcess trayHost;
  ASSERT_NO_FATAL_FAILURE(startTrayHost(trayHost, x.display()));
  QProcess* client = start(x.display(), {});
  ASSERT_TRUE(waitFor(client, "窗口:界面首帧已排好,显示")) << m_output.front();
  const QStringList windows = mappedWindows(x.display(), true);
  ASSERT_EQ(windows.size(), 1);
  // The hide has to come before the tray host ends; in the other order the close would quit the
  // client.
  ASSERT_TRUE(askToClose(x.display(), windows.front()));
  ASSERT_TRUE(waitFor(client, "窗口:隐藏")) << m_output.front();

  trayHost.terminate();
  ASSERT_TRUE(trayHost.waitForFinished(10000));
  ASSERT_TRUE(waitFor(client, "窗口:托盘不在了,把隐藏的窗口显示出来")) << m_output.front();
  EXPECT_NE(m_output.front().find("托盘:托盘宿主不在了"), std::string::npos) << m_output.front();
  EXPECT_EQ(mappedWindows(x.display(), true).size(), 1);
  EXPECT_EQ(client->state(), QProcess::Running);
}

// A closed terminal ends the client through its exit sequence; losing the display ends it without
// a crash (what the crash path restores is proven with the crash filter).
TEST_F(WindowHome, AHangUpRunsTheExitSequenceAndALostDisplayEndsWithoutACrash) {
  vantor::test::XvfbServer x;
  ASSERT_TRUE(x.running());
  QProcess* client = start(x.display(), {});
  ASSERT_TRUE(waitFor(client, "窗口:界面首帧已排好,显示")) << m_output.front();
  ::kill(static_cast<pid_t>(client->processId()), SIGHUP);
  // SIGHUP kills a process by default, which QProcess reports as CrashExit. A normal exit with 0
  // therefore shows that the client handles the signal itself.
  ASSERT_TRUE(client->waitForFinished(30000));
  EXPECT_EQ(client->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(client->exitCode(), 0);
  const std::string out = m_output.front() + client->readAll().toStdString();
  std::size_t at = 0;
  for (const char* line : {"退出收尾·先还原系统代理:", "快速模式退出收尾:", "系统代理退出还原:"}) {
    const std::size_t next = out.find(line, at);
    ASSERT_NE(next, std::string::npos) << line << "\n" << out;
    at = next + 1;
  }

  // The first client has ended by now, so this start in the same home opens its own window instead
  // of handing over to a running one.
  vantor::test::XvfbServer lost;
  ASSERT_TRUE(lost.running());
  QProcess* orphan = start(lost.display(), {});
  ASSERT_TRUE(waitFor(orphan, "窗口:界面首帧已排好,显示")) << m_output.back();
  lost.stop();
  ASSERT_TRUE(orphan->waitForFinished(30000));
  EXPECT_EQ(orphan->exitStatus(), QProcess::NormalExit) << m_output.back() << orphan->readAll().toStdString();
  EXPECT_EQ(orphan->exitCode(), 1);
}

}  // namespace
