/*
 * Tests how an update offer is chosen: the first requested key present in the manifest decides,
 * and its release must be newer than the running build and have a rollout above the install's
 * bucket. Manifests are parsed straight from payload text, so no signature is involved. The
 * remaining checks pin the bucket mapping, the choice of notes by language and the reading of
 * build numbers.
 */
#include <gtest/gtest.h>

#include "core/update/signed_manifest.h"
#include "core/update/update_policy.h"
#include "support/qt_printers.h"
#include "support/update/test_signing_key.h"

using namespace vantor;
using namespace vantor::test;

namespace {

// A manifest with one release under `key`.
UpdateManifest manifestWith(const QByteArray& key, qint64 build, int rollout, qint64 minBuild = 0) {
  const QByteArray payload = R"({"published_at":"2026-03-01T08:00:00Z","platforms":{")" + key +
                             R"(":{"version":"1.4.0","build":)" + QByteArray::number(build) + R"(,"min_build":)" +
                             QByteArray::number(minBuild) + R"(,"rollout":)" + QByteArray::number(rollout) +
                             R"(,"size":1,"sha256":")" + QByteArray(64, 'a') +
                             R"(","urls":["https://dl.example/p"]}}})";
  return UpdateManifest::parsePayload(payload);
}

}  // namespace

TEST(UpdatePolicy, BucketsAreStablePerInstallId) {
  // The numbers are pinned because a different mapping would move installs across the threshold of
  // a rollout under way.
  EXPECT_EQ(UpdatePolicy::bucketOf(""), 10);
  EXPECT_EQ(UpdatePolicy::bucketOf("abc"), 19);
}

TEST(UpdatePolicy, PickFollowsRolloutBuildAndKeys) {
  struct Case {
    int bucket;
    int rollout;
    bool offered;
  };
  // The rule is bucket < rollout: 29 passes at 30 but 30 does not, rollout 0 leaves out even
  // bucket 0, and 100 takes in bucket 99.
  for (const Case c : {Case{29, 30, true}, Case{30, 30, false}, Case{0, 0, false}, Case{99, 100, true}}) {
    const auto offer = UpdatePolicy::pick(c.bucket, 14, manifestWith("windows-x64", 16, c.rollout), {"windows-x64"});
    EXPECT_EQ(offer.has_value(), c.offered) << c.bucket << " " << c.rollout;
  }
  EXPECT_FALSE(UpdatePolicy::pick(0, 14, manifestWith("windows-x64-portable", 16, 100), {"windows-x64"}));
  // The first key present decides, even when its build is not newer.
  const QByteArray two = R"({"published_at":"2026-03-01T08:00:00Z","platforms":{)"
                         R"("b":{"version":"1","build":20,"size":1,"sha256":")" + QByteArray(64, 'a') +
                         R"(","urls":["https://dl.example/p"]},)"
                         R"("a":{"version":"1","build":14,"size":1,"sha256":")" + QByteArray(64, 'a') +
                         R"(","urls":["https://dl.example/p"]}}})";
  // The caller's key order counts, not the payload's: a comes first and its build 14 only equals
  // the running 14, so b's 20 is not offered. In the next call the absent c is passed over.
  EXPECT_FALSE(UpdatePolicy::pick(0, 14, UpdateManifest::parsePayload(two), {"a", "b"}));
  EXPECT_EQ(UpdatePolicy::pick(0, 14, UpdateManifest::parsePayload(two), {"c", "b"})->release.build, 20);

  // An offer is forced when the running build is below min_build: 14 is below 15, but not below
  // 14.
  EXPECT_TRUE(UpdatePolicy::pick(0, 14, manifestWith("k", 16, 100, 15), {"k"})->forced);
  EXPECT_FALSE(UpdatePolicy::pick(0, 14, manifestWith("k", 16, 100, 14), {"k"})->forced);
}

TEST(UpdatePolicy, NotesFallBackByLanguage) {
  // The exact language wins, then en, then what is left, as with zh here; blank notes count as
  // absent.
  EXPECT_EQ(UpdatePolicy::notesFor({{"zh", " 修复 "}}, "en"), "修复");
  EXPECT_EQ(UpdatePolicy::notesFor({{"en", "fixes"}, {"zh-Hans", "修复"}}, "ja"), "fixes");
  EXPECT_EQ(UpdatePolicy::notesFor({{"ja", "修正"}, {"en", "fixes"}}, "ja"), "修正");
  EXPECT_EQ(UpdatePolicy::notesFor({{"en", "  "}, {"zh", ""}}, "en"), std::nullopt);
  EXPECT_EQ(UpdatePolicy::parseBuild(), 14);
  EXPECT_EQ(UpdatePolicy::parseBuild(" 15 "), 15);
  EXPECT_EQ(UpdatePolicy::parseBuild("15a"), 0);
}
