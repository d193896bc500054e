#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/sysproxy/proxy_settings.h"
#include "support/xvfb_server.h"

namespace vantor::test {

// What every journey shares: the HTTPS provider with its private authority,
// two SOCKS5 upstreams (microsocks, each dialling out from its own loopback
// address) and the loopback HTTP target that answers with the address a
// request came from.
struct JourneyUpstreams;

// One user's machine for one journey: fresh home folders, a private X server,
// the stand-in helper in its run folder, and the client (`vantor-driven`,
// the program `vantor` is, with the input driver) started in a mount
// namespace where the provider's authority is among the system's roots.
class JourneyTest : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  void SetUp() override;
  void TearDown() override;

  // The names the subscription gives its two nodes, and the address each
  // node's upstream dials out from.
  static const QString kNodeA;
  static const QString kNodeB;
  static const QString kAddressA;
  static const QString kAddressB;

  bool startClient(const QStringList& arguments = {}, const QList<std::pair<QString, QString>>& extraEnvironment = {});
  // The program startClient runs: `vantor-driven` where it is built, unless
  // a journey placed a copy of it (named `vantor`) in a folder of its own.
  void runClientFrom(const QString& program) { m_program = program; }
  // Drives the next client that connects (one the first client started,
  // which inherits the driver's address); false when none does in time.
  bool takeNextDriver();
  // Waits for the driven client to close its end (it ended).
  bool waitForDriverEnd();
  int clientExitCode() const { return m_client ? m_client->exitCode() : -1; }
  // Every step waits on an event and fails the test when the client ends first.
  QString send(const QString& command);
  void click(const QString& name) { expectOk(send(QStringLiteral("click ") + name)); }
  QString wait(const QString& name, const QStringList& conditions = {});
  void gone(const QString& name) { expectOk(send(QStringLiteral("gone ") + name)); }
  void type(const QString& text) { expectOk(send(QStringLiteral("type ") + text)); }
  void key(const QString& name) { expectOk(send(QStringLiteral("key ") + name)); }
  QString read(const QString& name, const QString& property);
  QStringList names(const QString& prefix);
  void tray(const QString& label) { expectOk(send(QStringLiteral("tray ") + label)); }
  // With VANTOR_JOURNEY_PICTURES naming a folder, the window as <folder>/<file> once
  // the item shows and matches (scripts/screenshots takes the client's pictures so);
  // without it, nothing.
  void picture(const QString& file, const QString& name, const QStringList& conditions = {});
  static bool takingPictures() { return !qEnvironmentVariableIsEmpty("VANTOR_JOURNEY_PICTURES"); }

  // The sheets once none is on its way (the driver's `sheets`): how many are open,
  // the most drawn in one frame and the titles drawn since the last `taps`.
  struct SheetCount {
    int open = 0;
    int mostShown = 0;
    QStringList titles;  // shown now
    QStringList drawn;
  };
  SheetCount sheets();
  // The driver's `taps`: the steps `gapMs` apart.
  void taps(int gapMs, const QStringList& steps);
  // Escape, once a sheet, until only `keep` sheets are open.
  void closeSheetsDownTo(int keep);
  // `step` twice, then `step` and Escape, 0 to 120 ms apart, above the sheets titled
  // `below` (open already): at most one sheet more, titled `title` (any title when
  // empty: a live one, or one a second tap may retitle), nothing else drawn, and the
  // Escape never lost.
  void expectOneSheetPerTap(const QString& step, const QStringList& below, const QString& title);
  // A subscription added through the link editor that `addButton` leads to (the
  // chooser's link row), once the editor has closed.
  void addByLink(const QString& addButton, const QString& url);
  // Journey a's steps: the link typed into the editor, the subscription's
  // group opened; returns the object names of the two server rows, A first.
  std::pair<QString, QString> addSubscriptionByLink();
  // The quick-mode connection from the home page, once the tunnel is up.
  void connectInQuickMode();

  // The module's log (app.log), and a wait for a count of lines holding `part`.
  QString appLog() const;
  int appLogCount(const QString& part) const;
  bool waitForAppLog(const QString& part, int count);
  // The last latency round's log (latency.log), and a wait for it to hold `part`.
  QString latencyLog() const;
  bool waitForLatencyLog(const QString& part);
  bool waitForClientEnd();
  bool clientEndedNormally() const;
  void stopX() { m_x.reset(); }
  pid_t clientPid() const { return static_cast<pid_t>(m_client ? m_client->processId() : 0); }

  // The helper's log of received lines.
  QString helperLog() const;
  // Calls of a verb the helper received, and a wait for the count.
  int helperCalls(const QString& verb) const;
  bool waitForHelperCalls(const QString& verb, int count);

  // The registry stand-in's proxy values and LAN record.
  sysproxy::ProxySnapshot proxy() const;
  // The port the system proxy points at ("127.0.0.1:<port>"), when it is on.
  std::optional<int> proxyPort() const;
  // Waits for the system proxy to point at a loopback port again.
  bool waitForProxyPort();
  // The address the target saw a request through the system proxy come from.
  QString requestThroughSystemProxy();

  // Kernels (vantor-core) left running by the ended client; waits for each
  // to end and answers those still running after the guard.
  std::vector<pid_t> kernelsLeftRunning();
  // Kernel configurations (quick mode's config.json, URL-test files) left in
  // the user's folders.
  QStringList kernelConfigsLeft() const;
  bool waitForUrlTestFile();

  // The kernel's routing mode ("rule" or "global"), asked through its
  // controller with the secret of quick mode's configuration.
  QString kernelMode() const;
  // Quick mode's kernel output (core.log) holds the line `count` times.
  bool waitForKernelLine(const QString& line, int count);
  // The object name of an action of the subscription's group ("-test", "-update").
  QString groupAction(const QString& suffix);
  // A URL on loopback whose every connection is refused.
  static QString refusedUrl();
  // A subscription of kManyNodes servers, all through the first upstream.
  static constexpr int kManyNodes = 3000;
  static QString manyNodesUrl();
  static int subscriptionFetches();
  static int targetRequestsFrom(const QString& address);

  // A user's own proxy before the client ever ran: LAN flags 1|2|4|8 (direct,
  // proxy, PAC, detect), a proxy server and a PAC address.
  sysproxy::ProxySnapshot seedUsersProxy();
  std::optional<std::vector<std::uint8_t>> usersLanRecord() const;
  std::optional<std::vector<std::uint8_t>> seededLanRecord() const { return m_seededLan; }

  // The encrypted state file's bytes and the names of state files set aside.
  QMap<QString, QByteArray> userStateFiles() const;
  // The key file the state is sealed with made unreadable for this user (for
  // root, which reads past permissions, a folder stands in its place), and back.
  bool makeKeyFileUnreadable();
  bool makeKeyFileReadable();

  QString home() const { return m_home->path(); }
  QString registryRoot() const { return home() + QStringLiteral("/config/vantor/registry"); }
  static void expectOk(const QString& reply) { EXPECT_TRUE(reply.startsWith(QLatin1String("ok"))) << reply.toStdString(); }

 private:
  bool waitForLog(const QString& name, const std::function<bool()>& holds);
  void startHelper();
  void dumpOnFailure();

  std::unique_ptr<QTemporaryDir> m_home;
  std::unique_ptr<XvfbServer> m_x;
  std::unique_ptr<QProcess> m_helper;
  std::unique_ptr<QProcess> m_client;
  QString m_program;
  std::unique_ptr<QLocalServer> m_driverServer;
  QLocalSocket* m_driver = nullptr;
  QByteArray m_output;
  std::optional<std::vector<std::uint8_t>> m_seededLan;
};

}  // namespace vantor::test
