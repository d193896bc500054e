#include "kernel_fixture.h"

#include "support/net/loopback_peers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace vantor::test {
namespace {

using Json = nlohmann::ordered_json;

Json lastLine(const CoreResult& r) {
  const auto lines = r.lines();
  return lines.isEmpty() ? Json() : Json::parse(lines.last().toStdString(), nullptr, false);
}

QString server(quint16 port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

TEST(Ntp, FirstAnsweringServerGivesTheOffset) {
  SntpResponder silent(0, /*silent=*/true);
  SntpResponder ahead(5.0);  // true time is 5 s ahead of this device
  const CoreResult r =
      runCore({"-ntp", "-ntp-servers", server(silent.port()) + "," + server(ahead.port()), "-ntp-timeout-sec", "3"});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0);
  const Json answer = lastLine(r);
  ASSERT_TRUE(answer.is_object()) << r.out.toStdString();
  EXPECT_EQ(answer.value("ok", false), true);
  ASSERT_TRUE(answer["seconds"].is_number());
  // Loose: on a loaded machine the request can wait in this process's loop.
  EXPECT_NEAR(answer["seconds"].get<double>(), 5.0, 2.0);
  EXPECT_EQ(answer.size(), 2u);
  // The silent server's datagram may still wait in the event loop.
  QElapsedTimer waited;
  waited.start();
  while (silent.requests() == 0 && waited.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(silent.requests(), 1);
}

TEST(Ntp, SilentServerGivesTheTimeOutAnswer) {
  SntpResponder silent(0, /*silent=*/true);
  const CoreResult r = runCore({"-ntp", "-ntp-servers", server(silent.port()), "-ntp-timeout-sec", "0.3"}, {}, {}, 3000);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(lastLine(r), Json::parse(R"({"ok":false,"err":"ntp timeout"})"));
}

TEST(Ntp, RefusedServerFailsWithItsReason) {
  const CoreResult r = runCore({"-ntp", "-ntp-servers", server(freeLoopbackPort()), "-ntp-timeout-sec", "3"});
  EXPECT_EQ(r.exitCode, 0);
  const Json answer = lastLine(r);
  EXPECT_EQ(answer.value("ok", true), false);
  EXPECT_EQ(answer.value("err", "").rfind("ntp failed: ", 0), 0u) << r.out.toStdString();
}

}  // namespace
}  // namespace vantor::test
