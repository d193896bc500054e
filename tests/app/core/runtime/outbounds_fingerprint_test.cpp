/*
 * Pins down how a node list becomes a fingerprint: the text is brought into a canonical form, and
 * the SHA-256 of that form's UTF-8 bytes is given as lowercase hex. The cases fix which
 * differences vanish in the canonical form, which must survive it, and what happens to text that
 * has no such form. The last test covers the asynchronous variant, which must give the same value
 * whether or not a worker thread did the work.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QThreadPool>

#include "base/async/run_heavy.h"
#include "core/runtime/outbounds_fingerprint.h"
#include "support/deep_json.h"
#include "support/run_task.h"

using namespace vantor;
using vantor::test::runTask;
using vantor::test::watch;

namespace {

const QString kTwo = QStringLiteral(
    R"([{"type":"vmess","name":"香港 01","server":"a.example","port":443},)"
    R"({"type":"trojan","name":"日本 02","server":"b.example","port":8443}])");

}  // namespace

TEST(OutboundsFingerprint, IgnoresKeyOrderWhitespaceAndInformationalEntries) {
  // Differs from kTwo in key order, spacing and an extra "direct" entry whose name reports
  // remaining traffic. The canonical text sorts the keys of each object (name, port, server, type)
  // and drops that entry, but leaves the two nodes in their order.
  const QString reordered = QStringLiteral(
      "[ {\"port\": 443, \"server\": \"a.example\", \"name\": \"香港 01\", \"type\": \"vmess\"},\n"
      "  {\"type\": \"direct\", \"name\": \"剩余流量：12.5 GB\"},\n"
      "  {\"name\": \"日本 02\", \"port\": 8443, \"type\": \"trojan\", \"server\": \"b.example\"} ]");
  EXPECT_EQ(outboundsFingerprint(reordered), outboundsFingerprint(kTwo));
  EXPECT_EQ(canonicalOutbounds(reordered),
            QStringLiteral(R"([{"name":"香港 01","port":443,"server":"a.example","type":"vmess"},)"
                           R"({"name":"日本 02","port":8443,"server":"b.example","type":"trojan"}])"));
  const QString hex = outboundsFingerprint(kTwo);
  // SHA-256 gives 32 bytes, and two hex digits for each make 64 characters.
  EXPECT_EQ(hex.size(), 64);
  EXPECT_EQ(hex, hex.toLower());
}

TEST(OutboundsFingerprint, AnyRealChangeChangesIt) {
  const QString base = outboundsFingerprint(kTwo);
  // Each text departs from kTwo in one respect: a port of 444, swapped nodes, a port written as
  // 443.0, and a missing second node. The third would be lost if numbers were all read as doubles.
  const QString changed[] = {
      QStringLiteral(R"([{"type":"vmess","name":"香港 01","server":"a.example","port":444},)"
                     R"({"type":"trojan","name":"日本 02","server":"b.example","port":8443}])"),
      // order of the nodes counts
      QStringLiteral(R"([{"type":"trojan","name":"日本 02","server":"b.example","port":8443},)"
                     R"({"type":"vmess","name":"香港 01","server":"a.example","port":443}])"),
      // 443.0 is not 443
      QStringLiteral(R"([{"type":"vmess","name":"香港 01","server":"a.example","port":443.0},)"
                     R"({"type":"trojan","name":"日本 02","server":"b.example","port":8443}])"),
      QStringLiteral(R"([{"type":"vmess","name":"香港 01","server":"a.example","port":443}])"),
  };
  for (const QString& text : changed) EXPECT_NE(outboundsFingerprint(text), base) << text.toStdString();
}

TEST(OutboundsFingerprint, TextThatIsNotAnArrayOfObjectsIsTakenAsItIs) {
  // Covers broken JSON, an object at the top level, an array with a non-object element, a null
  // string, and an array of objects nested to kHostileDepth. Each comes back unchanged instead of
  // raising an error, so a fingerprint exists for any of them.
  const QString inputs[] = {QStringLiteral("not json ["), QStringLiteral(R"({"type":"vmess"})"),
                            QStringLiteral(R"([{"type":"vmess"}, 3])"), QString(),
                            QString::fromStdString(R"([{"type":"vmess","x":)" +
                                                   vantor::test::deepJson(vantor::test::kHostileDepth) + "}]")};
  for (const QString& text : inputs) {
    EXPECT_EQ(canonicalOutbounds(text), text);
    // SHA-256 of the raw UTF-8 bytes
    const QByteArray expected = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(outboundsFingerprint(text), QString::fromLatin1(expected));
  }
  EXPECT_EQ(outboundsFingerprint(QString()),
            QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(OutboundsFingerprint, LargeListsAreWorkedOutOffTheEventLoop) {
  QString large = QStringLiteral("[");
  // Adds nodes until the text is longer than kHeavyThreshold, counted in UTF-16 units. arg()
  // replaces every %1, so i = 7 yields the name "节点 7", the server "s7.example" and port 7; the
  // comma is skipped for i = 0.
  for (int i = 0; large.size() <= kHeavyThreshold; ++i) {
    if (i) large += u',';
    large += QStringLiteral(R"({"type":"ss","name":"节点 %1","server":"s%1.example","port":%1,"method":"aes-256-gcm"})")
                 .arg(i);
  }
  large += u']';
  const QString small = kTwo;

  QThreadPool* pool = vantor::workerPool();
  // Waits out earlier pool work, since the checks below compare absolute thread counts.
  pool->waitForDone();
  auto smallWatch = watch(computeOutboundsFingerprint(small));
  EXPECT_FALSE(smallWatch.isDone());  // delivered through the loop even when small
  // No active worker means the small list was handled without the pool.
  EXPECT_EQ(pool->activeThreadCount(), 0);
  EXPECT_EQ(runTask(computeOutboundsFingerprint(small)), outboundsFingerprint(small));

  auto largeWatch = watch(computeOutboundsFingerprint(large));
  EXPECT_FALSE(largeWatch.isDone());
  EXPECT_EQ(pool->activeThreadCount(), 1);  // the work sits on a worker while the loop is free
  // Turns the loop until the worker's result has been delivered; asserting here keeps value() from
  // being read on an unfinished task.
  ASSERT_TRUE(vantor::test::spinUntil([&largeWatch] { return largeWatch.isDone(); }));
  EXPECT_EQ(largeWatch.value(), outboundsFingerprint(large));
}
