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
  ahead.answerAfter(silent);
  // The kernel ends on the answer; its own limit only bounds a failure.
  const CoreResult r = runCore(
      {"-ntp", "-ntp-servers", server(silent.port()) + "," + server(ahead.port()), "-ntp-timeout-sec", "60"}, {}, {},
      90000);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0);
  const Json answer = lastLine(r);
  ASSERT_TRUE(answer.is_object()) << r.out.toStdString();
  EXPECT_EQ(answer.value("ok", false), true);
  ASSERT_TRUE(answer["seconds"].is_number());
  // The server stamps its answer somewhere inside the round trip, so the offset
  // can be wrong by at most half of it, however slow the machine; the run
  // lasts longer than the round trip.
  EXPECT_NEAR(answer["seconds"].get<double>(), 5.0, r.elapsedMs / 2000.0 + 0.002);
  EXPECT_EQ(answer.size(), 2u);
  EXPECT_EQ(silent.requests(), 1);
}

TEST(Ntp, SilentServerGivesTheTimeOutAnswer) {
  SntpResponder silent(0, /*silent=*/true);
  const CoreResult r = runCore({"-ntp", "-ntp-servers", server(silent.port()), "-ntp-timeout-sec", "0.3"}, {}, {}, 60000);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(lastLine(r), Json::parse(R"({"ok":false,"err":"ntp timeout"})"));
}

TEST(Ntp, RefusedServerFailsWithItsReason) {
  const CoreResult r = runCore({"-ntp", "-ntp-servers", server(freeLoopbackPort()), "-ntp-timeout-sec", "60"}, {}, {}, 90000);
  EXPECT_EQ(r.exitCode, 0);
  const Json answer = lastLine(r);
  EXPECT_EQ(answer.value("ok", true), false);
  EXPECT_EQ(answer.value("err", "").rfind("ntp failed: ", 0), 0u) << r.out.toStdString();
}

}  // namespace
}  // namespace vantor::test
