/*
 * Drives signed update manifests through their intake: size limit, envelope fields, key lookup,
 * signature, then payload rules, with each failure reported as a ManifestRejection. The fixture
 * signs payloads with a test key and opens them against endpoints from that same key, so a test
 * can alter one layer and leave the others valid. Later tests cover which platform entries are
 * kept, the exact JSON written back, and the URL rule with its redacted forms.
 */
#include <gtest/gtest.h>

#include "core/update/signed_manifest.h"
#include "core/update/update_manifest.h"
#include "support/failure_of.h"
#include "support/qt_printers.h"
#include "support/update/test_signing_key.h"

using namespace vantor;
using namespace vantor::test;

namespace {

const QByteArray kDigest = QByteArray("0123456789abcdef").repeated(4);

// A payload with one good "windows-x64" release and the given extra text
// inside "platforms" and at the top level.
QByteArray manifestPayload(const QByteArray& platforms = {}, const QByteArray& top = {}) {
  // The fragments are spliced in raw, so they carry their own commas: top must end with one, since
  // "platforms" follows it, and platforms must begin with one, since it follows the windows-x64
  // entry.
  return R"({"schema":1,"published_at":"2026-03-01T08:00:00Z",)" + top +
         R"("platforms":{"windows-x64":{"version":"1.4.0","build":16,"size":1024,"sha256":")" + kDigest +
         R"(","urls":["https://dl.example/a.exe"]})" + platforms + "}}";
}

class ManifestTest : public ::testing::Test {
 protected:
  TestSigningKey key;

  UpdateManifest open(const QByteArray& envelope) { return SignedManifest::open(envelope, key.endpoints()); }

  // Returns nullopt when the envelope opens, so a table can state acceptance and refusal in the
  // same type.
  std::optional<ManifestRejection> rejection(const QByteArray& envelope) {
    const auto rejected = failureOf<ManifestRejected>([&] { open(envelope); });
    return rejected ? std::optional(rejected->rejection()) : std::nullopt;
  }

  // Signs the bytes first, so even a malformed payload passes the signature check and the reason
  // returned comes from the payload's own checks.
  std::optional<ManifestRejection> payloadRejection(const QByteArray& bytes) { return rejection(key.envelope(bytes)); }
};

}  // namespace

TEST_F(ManifestTest, EnvelopeSizeIsCheckedBeforeParsing) {
  const QByteArray good = key.envelope(manifestPayload());
  // Pad a good envelope with an ignored member to exactly the limit.
  QByteArray exact = "{\"pad\":\"" + QByteArray(SignedManifest::kMaxEnvelopeBytes - good.size() - 9, 'x') + "\"," +
                     good.mid(1);
  // The opening takes 8 bytes, the closing quote and comma 2, and good loses its brace, so 8 +
  // (max - good - 9) + 2 + (good - 1) is exactly max.
  ASSERT_EQ(exact.size(), SignedManifest::kMaxEnvelopeBytes);
  EXPECT_EQ(open(exact).platforms().size(), 1);
  // insert() changes exact in place: one space, harmless in JSON, puts it a byte over, so only the
  // size can be the reason.
  EXPECT_EQ(rejection(exact.insert(1, ' ')), ManifestRejection::tooLarge);
  EXPECT_EQ(rejection(QByteArray(SignedManifest::kMaxEnvelopeBytes + 1, '[')), ManifestRejection::tooLarge);
  // Deep nesting within the size limit is refused, not recursed into.
  EXPECT_EQ(rejection(QByteArray(SignedManifest::kMaxEnvelopeBytes, '[')), ManifestRejection::badEnvelope);
  EXPECT_EQ(payloadRejection(QByteArray(UpdateManifest::kMaxPayloadBytes / 2, '[') +
                             QByteArray(UpdateManifest::kMaxPayloadBytes / 2, ']')),
            ManifestRejection::badPayload);
}

TEST_F(ManifestTest, EnvelopeRejections) {
  const QByteArray body = manifestPayload();
  const QByteArray b64 = body.toBase64();
  const QByteArray sig = key.sign(body).toBase64();
  const auto envelope = [](const QByteArray& p, const QByteArray& s, const QByteArray& kid) {
    return R"({"payload":")" + p + R"(","sig":")" + s + R"(","kid":")" + kid + R"("})";
  };
  // Byte 10 is the digit of "schema":1, and flipping its lowest bit turns '1' into '0'. Schema 0
  // would be badPayload once parsed, so badSignature shows that the signature is checked first.
  QByteArray flipped = body;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  // The signature cases keep the envelope well formed: 63 bytes instead of 64, a changed payload,
  // and a signature made over another payload. The base64 reader must be strict: it refuses an
  // escaped newline, the URL-safe alphabet (the appended -_ guarantees such characters whatever
  // the signature holds) and missing padding, since 64 bytes encode to 88 characters ending in two
  // equals signs.
  const std::pair<QByteArray, ManifestRejection> cases[] = {
      {envelope("not base64!", sig, "other-key"), ManifestRejection::unknownKey},  // the key lookup comes first
      {envelope(b64, key.sign(body).left(63).toBase64(), "vantor-update-1"), ManifestRejection::badSignature},
      {envelope(flipped.toBase64(), sig, "vantor-update-1"), ManifestRejection::badSignature},
      {envelope(b64, key.sign(manifestPayload("", R"("x":1,)")).toBase64(), "vantor-update-1"), ManifestRejection::badSignature},
      {"{\"payload\":\"\xff\",\"sig\":\"\",\"kid\":\"vantor-update-1\"}", ManifestRejection::badEnvelope},
      {"\xEF\xBB", ManifestRejection::badEnvelope},
      {"[]", ManifestRejection::badEnvelope},
      {R"({"payload":1,"sig":"","kid":"vantor-update-1"})", ManifestRejection::badEnvelope},
      {R"({"payload":"","sig":""})", ManifestRejection::badEnvelope},
      {envelope(b64.left(8) + "\\n" + b64.mid(8), sig, "vantor-update-1"), ManifestRejection::badEnvelope},
      {envelope(b64, QByteArray(sig).replace('+', '-').replace('/', '_') + "-_", "vantor-update-1"),
       ManifestRejection::badEnvelope},
      {envelope(b64, sig.left(sig.size() - 2), "vantor-update-1"), ManifestRejection::badEnvelope},  // no padding
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(rejection(bytes), expected) << bytes.left(120).toStdString();
  EXPECT_EQ(ManifestRejected(ManifestRejection::badSignature).toString(), "ManifestRejected(badSignature)");
  EXPECT_EQ(open(envelope(b64, sig, "vantor-update-1")).release("windows-x64")->build, 16);
}

TEST_F(ManifestTest, VerifierAgreesWithTheRfc8032Vectors) {
  const QByteArray publicKey =
      QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const QByteArray signature = QByteArray::fromHex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
      "55141438e7a100b");
  // The vector signs an empty message; adding a byte to the message or dropping the signature's
  // last byte must give false, not an exception.
  EXPECT_TRUE(SignedManifest::verifyEd25519({}, signature, publicKey));
  EXPECT_FALSE(SignedManifest::verifyEd25519("x", signature, publicKey));
  EXPECT_FALSE(SignedManifest::verifyEd25519({}, signature.left(63), publicKey));
}

TEST_F(ManifestTest, SchemaAndPublishedTime) {
  const auto withTop = [](const QByteArray& schema, const QByteArray& published) {
    return "{" + schema + R"("published_at":")" + published + R"(","platforms":{}})";
  };
  // A missing or null schema counts as 1, while 0, a string, 1.0 and the overflowing 1e400 are
  // malformed, and 2 gets its own reason. The time must be a real calendar date with a capital Z;
  // a fraction is allowed, an offset is not. "platforms" must be an object but may be empty, and
  // even an unknown member must hold valid UTF-8.
  const std::pair<QByteArray, std::optional<ManifestRejection>> cases[] = {
      {withTop(R"("schema":2,)", "2026-03-01T08:00:00Z"), ManifestRejection::newerSchema},
      {withTop(R"("schema":0,)", "2026-03-01T08:00:00Z"), ManifestRejection::badPayload},
      {withTop(R"("schema":"1",)", "2026-03-01T08:00:00Z"), ManifestRejection::badPayload},
      {withTop(R"("schema":1.0,)", "2026-03-01T08:00:00Z"), ManifestRejection::badPayload},
      {withTop(R"("schema":1e400,)", "2026-03-01T08:00:00Z"), ManifestRejection::badPayload},
      {withTop("", "2026-03-01T08:00:00Z"), std::nullopt},
      {withTop(R"("schema":null,)", "2026-03-01T08:00:00.123456Z"), std::nullopt},
      {withTop("", "2026-03-01T08:00:00"), ManifestRejection::badPayload},
      {withTop("", "2026-03-01T08:00:00+08:00"), ManifestRejection::badPayload},
      {withTop("", "2026-03-01T08:00:00z"), ManifestRejection::badPayload},
      {withTop("", "2026-02-30T08:00:00Z"), ManifestRejection::badPayload},
      {R"({"published_at":"2026-03-01T08:00:00Z","platforms":[]})", ManifestRejection::badPayload},
      {R"({"published_at":"2026-03-01T08:00:00Z"})", ManifestRejection::badPayload},
      {"\"text\"", ManifestRejection::badPayload},
      {"{\"published_at\":\"2026-03-01T08:00:00Z\",\"platforms\":{},\"x\":\"\xC0\xAF\"}", ManifestRejection::badPayload},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(payloadRejection(bytes), expected) << bytes.toStdString();
  EXPECT_EQ(payloadRejection(QByteArray(UpdateManifest::kMaxPayloadBytes + 1, ' ')), ManifestRejection::tooLarge);

  const UpdateManifest m = open(key.envelope(withTop("", "2026-03-01T08:00:00.987Z")));
  EXPECT_EQ(m.schema(), 1);
  EXPECT_EQ(UpdateManifest::formatPublishedAt(m.publishedAt()), "2026-03-01T08:00:00Z");  // the fraction dropped
}

TEST_F(ManifestTest, RefusedEntriesAreSkippedAndTheRestKept) {
  const auto entry = [](const QByteArray& members) {
    return R"({"version":"1.0","build":2,"size":10,"sha256":")" + kDigest + R"(","urls":["https://m.example/p"])" +
           members + "}";
  };
  QByteArray extra;
  // Sizes 0 and 1073741825 are refused, while the portable release below is accepted at
  // 1073741824. One http address among https ones refuses the whole entry.
  const std::pair<const char*, QByteArray> refused[] = {
      {"rollout-101", entry(R"(,"rollout":101)")},
      {"size-0", entry("").replace(R"("size":10)", R"("size":0)")},
      {"size-big", entry("").replace(R"("size":10)", R"("size":1073741825)")},
      {"digest-63", entry("").replace(kDigest, kDigest.left(63))},
      {"urls-empty", entry("").replace(R"(["https://m.example/p"])", "[]")},
      {"urls-http", entry("").replace(R"(["https://m.example/p"])", R"(["https://a.example/p","http://b.example/p"])")},
      {"version-33", entry("").replace(R"("1.0")", "\"" + QByteArray(33, '1') + "\"")},
      {"version-dot", entry("").replace(R"("1.0")", R"(".1")")},
      {"version-dash", entry("").replace(R"("1.0")", R"("-1")")},
      {"build-0", entry("").replace(R"("build":2)", R"("build":0)")},
      {"min-build", entry(R"(,"min_build":-1)")},
      {"not-object", "[]"},
  };
  for (const auto& [name, value] : refused) extra += QByteArray(",\"") + name + "\":" + value;
  extra += R"(,"ios":{"version":"2.0","build":3,"store_url":"https://apps.example/x"})";
  // This release is accepted but normalised: the digest and the scheme are lowered, the blank "en"
  // note and the number under "x" are dropped, and " word " is trimmed.
  extra += R"(,"windows-x64-portable":{"version":"1.2.3+4","build":5,"size":1073741824,"sha256":")" +
           kDigest.toUpper() + R"(","urls":["HTTPS://m.example/p?token=t"],"notes":{"en":"   ","zh":" word ","x":1}})";
  // Unlike a release's own urls, this list is filtered item by item: the http address, the number
  // and the address with a fragment go, and the first stays.
  const QByteArray top =
      R"("manifest_urls":["https://m2.example/d","http://m3.example/d",7,"https://m4.example/d#f"],)";
  const UpdateManifest m = open(key.envelope(manifestPayload(extra, top)));

  QStringList expectedSkipped;
  for (const auto& r : refused) expectedSkipped << r.first;
  EXPECT_EQ(m.skippedKeys(), expectedSkipped);
  ASSERT_EQ(m.platforms().size(), 2);
  const UpdateRelease& windows = m.platforms().at(0);
  EXPECT_EQ(windows.minimumBuild, 0);
  EXPECT_EQ(windows.rollout, 100);
  const UpdateRelease* portable = m.release("windows-x64-portable");
  ASSERT_TRUE(portable);
  EXPECT_EQ(portable->version, "1.2.3+4");
  EXPECT_EQ(portable->sha256, QString::fromLatin1(kDigest));
  EXPECT_EQ(portable->notes, (ReleaseNotes{{"zh", "word"}}));
  EXPECT_EQ(portable->urls.value(0).toString(), "https://m.example/p?token=t");
  // The iOS release is kept apart: release() does not find it, and platforms() counts just the two
  // Windows ones.
  ASSERT_TRUE(m.iosRelease());
  EXPECT_EQ(m.iosRelease()->build, 3);
  EXPECT_FALSE(m.release("ios"));
  EXPECT_EQ(m.manifestUrls(), QList<QUrl>{QUrl("https://m2.example/d")});

  // The text is compared exactly, so member order matters. Defaults are written out (min_build 0,
  // rollout 100), the refused entries are gone, and ios comes last although it preceded the
  // portable release in the input.
  EXPECT_EQ(m.toJson().toStdString(),
            R"({"schema":1,"published_at":"2026-03-01T08:00:00Z","manifest_urls":["https://m2.example/d"],)"
            R"("platforms":{"windows-x64":{"version":"1.4.0","build":16,"min_build":0,"rollout":100,"size":1024,)"
            R"("sha256":")" + kDigest.toStdString() + R"(","urls":["https://dl.example/a.exe"]},)"
            R"("windows-x64-portable":{"version":"1.2.3+4","build":5,"min_build":0,"rollout":100,"size":1073741824,)"
            R"("sha256":")" + kDigest.toStdString() + R"(","urls":["https://m.example/p?token=t"],"notes":{"zh":"word"}},)"
            R"("ios":{"version":"2.0","build":3,"store_url":"https://apps.example/x","rollout":100}}})");
}

TEST(UpdateManifestUrl, AddressRule) {
  const QString base = QStringLiteral("https://dl.example/");
  // The base is 19 characters, so 2029 letters reach 2048, which is still accepted, and one more
  // is refused. Surrounding spaces, user info and a query are allowed; a fragment, port 0 or
  // 65536, or an empty host is not.
  const std::pair<QString, bool> cases[] = {
      {base + QString(2048 - base.size(), u'a'), true},
      {base + QString(2049 - base.size(), u'a'), false},
      {" https://dl.example/x ", true},
      {"HTTPS://dl.example/x", true},
      {"https://user:pw@dl.example:8443/x?token=t", true},
      {"https://dl.example/x#f", false},
      {"https://dl.example:0/x", false},
      {"https://dl.example:65536/x", false},
      {"https://dl.example:http/x", false},
      {"https:///x", false},
      {"http://dl.example/x", false},
      {"ftp://dl.example/x", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(UpdateManifest::parseUrl(text).has_value(), ok) << text.toStdString();
  const QUrl url = *UpdateManifest::parseUrl("https://user:pw@dl.example:8443/x?token=t");
  EXPECT_EQ(url.query(), "token=t");
  EXPECT_EQ(url.userName(), "user");
  EXPECT_EQ(UpdateManifest::redact(url), "https://dl.example:8443/x");
  // redactText must also cope with text that parseUrl would refuse: port 99999 is out of range and
  // becomes ?, and text with no address becomes a lone ?.
  EXPECT_EQ(UpdateManifest::redactText("https://u@dl.example:99999/p?token=t#f"), "https://dl.example:?/p");
  EXPECT_EQ(UpdateManifest::redactText("https://dl.example/p?token=t"), "https://dl.example/p");
  EXPECT_EQ(UpdateManifest::redactText("no url"), "?");
}
