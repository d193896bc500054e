// Whole documents for a fixed node list, compared byte for byte. The files in
// tests/data/config are stored pretty-printed for reading and compared after
// canonical re-encoding. VANTOR_WRITE_GOLDENS=1 rewrites them from the code;
// read every rewritten file before committing it.
#include <gtest/gtest.h>

#include <QFile>

#include <nlohmann/json.hpp>

#include <functional>

#include "config_fixture.h"
#include "config_test_printers.h"
#include "core/config/target_kernel_config_builder.h"
#include "core/model/canonical_json.h"
#include "support/test_paths.h"

using namespace vantor;
using namespace vantor::test;

namespace {

using Json = nlohmann::ordered_json;

// One row of the table: the file to compare with and the inputs that decide the document. A row
// holds no options of its own; adjust edits a fresh sampleOptions(), so one row's changes cannot
// reach the next.
struct Golden {
  const char* file;
  KernelConfigPurpose purpose;
  KernelConfigTarget target;
  // build() calls this without a check, and an empty std::function would throw, so a row with
  // nothing to alter passes noChange.
  std::function<void(KernelConfigOptions&)> adjust;
  bool withController = false;
};

void noChange(KernelConfigOptions&) {}

const Golden kGoldens[] = {
    {"connect-tun-rule.json", KernelConfigPurpose::connect, KernelConfigTarget::windowsTun, noChange},
    {"connect-tun-global.json", KernelConfigPurpose::connect, KernelConfigTarget::windowsTun,
     [](KernelConfigOptions& o) { o.routingMode = RoutingMode::global; }},
    {"connect-quick-rule-rulesets.json", KernelConfigPurpose::connect, KernelConfigTarget::windowsQuick,
     [](KernelConfigOptions& o) { o.geoDir = QStringLiteral("/home/u/.local/share/Vantor/rulesets"); }, true},
    {"connect-quick-rule-no-rulesets.json", KernelConfigPurpose::connect, KernelConfigTarget::windowsQuick, noChange,
     true},
    {"connect-quick-global.json", KernelConfigPurpose::connect, KernelConfigTarget::windowsQuick,
     [](KernelConfigOptions& o) {
       o.geoDir = QStringLiteral("/home/u/.local/share/Vantor/rulesets");
       o.routingMode = RoutingMode::global;
     },
     true},
    {"urltest-tun.json", KernelConfigPurpose::urlTest, KernelConfigTarget::windowsTun,
     [](KernelConfigOptions& o) { o.selectedTag.reset(); }},
    {"urltest-quick.json", KernelConfigPurpose::urlTest, KernelConfigTarget::windowsQuick,
     [](KernelConfigOptions& o) {
       o.selectedTag.reset();
       o.bypassLan = false;
       o.routingMode = RoutingMode::global;
     },
     true},
    {"connect-android-global.json", KernelConfigPurpose::connect, KernelConfigTarget::android,
     [](KernelConfigOptions& o) { o.routingMode = RoutingMode::global; }},
    {"connect-macos-rule.json", KernelConfigPurpose::connect, KernelConfigTarget::macos, noChange},
};

// Takes new sample options, applies the row's edit, then turns the flag into either the sample
// controller or nullopt before the builder runs.
QString build(const Golden& g) {
  KernelConfigOptions options = sampleOptions();
  g.adjust(options);
  return TargetKernelConfigBuilder().build(options, g.withController ? std::optional(sampleController()) : std::nullopt,
                                           g.purpose, g.target);
}

}  // namespace

TEST(KernelConfigGolden, DocumentsMatchTheirFilesByteForByte) {
  // Read once, so a run is wholly a rewrite or wholly a comparison. Only the variable's presence
  // counts: setting it to 0 also rewrites.
  const bool write = qEnvironmentVariableIsSet("VANTOR_WRITE_GOLDENS");
  for (const Golden& g : kGoldens) {
    SCOPED_TRACE(g.file);
    const QString built = build(g);
    const QByteArray builtUtf8 = built.toUtf8();
    // Already canonical: encoding it again changes nothing.
    const Json parsed = Json::parse(builtUtf8.begin(), builtUtf8.end());
    // Comes before the write branch, so a document that is not canonical ends the test before its
    // file is truncated.
    ASSERT_EQ(canonicalJsonEncode(parsed), builtUtf8.toStdString());

    const QString path = QStringLiteral("config/") + QString::fromLatin1(g.file);
    if (write) {
      QFile f(vantor::test::testDataDir() + u'/' + path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      // Two-space indent, non-ASCII text left unescaped, and a final line break. ordered_json
      // keeps members in the order the builder gave them, so the file shows that order.
      f.write(QByteArray::fromStdString(parsed.dump(2, ' ', false) + "\n"));
      continue;
    }
    const QByteArray golden = readTestData(path);
    // Parsing empty bytes would throw, so an empty result stops here with a readable message
    // instead.
    ASSERT_FALSE(golden.isEmpty()) << "missing golden file";
    const Json expected = Json::parse(golden.begin(), golden.end());
    // Only the stored side is re-encoded, which strips its indentation; the built side is compared
    // exactly as the builder returned it.
    EXPECT_EQ(builtUtf8.toStdString(), canonicalJsonEncode(expected));
  }
}
