/*
 * Holds CanonicalOutboundArray, which reads outbound JSON as text, to what the JSON tree and
 * canonicalJsonEncode give for the same input. Reading accepts only text that is already
 * canonical, canonicalText rewrites other plain JSON into that form, and the kernel config builder
 * can then copy elements into its document without a tree. Most expected values are computed
 * through the tree rather than written out, so the two routes must agree byte for byte, in their
 * notes and in the way they fail.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "config_fixture.h"
#include "config_test_printers.h"
#include "core/config/canonical_outbound_array.h"
#include "core/config/target_kernel_config_builder.h"
#include "core/model/canonical_json.h"
#include "core/model/kernel_config_exception.h"
#include "support/failure_of.h"

using namespace vantor;
using namespace vantor::test;

namespace {

using Json = nlohmann::ordered_json;

// What the reader must decide without a tree: is this exactly the encoder's
// output for a non-empty array of objects?
bool encoderWouldWrite(const std::string& text) {
  // With exceptions off, malformed text gives a discarded value, so bad input simply counts as
  // something the encoder would not write.
  const Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_array() || parsed.empty()) return false;
  for (const Json& element : parsed) {
    if (!element.is_object()) return false;
  }
  // The round trip is the definition used here: any difference in spacing, key order, escapes,
  // number spelling or repeated keys changes the re-encoded bytes.
  return canonicalJsonEncode(parsed) == text;
}

// Parsing throws on malformed text here, unlike in encoderWouldWrite, so callers must pass valid
// JSON.
std::string canonical(const QString& text) {
  return canonicalJsonEncode(Json::parse(text.toStdString()));
}

}  // namespace

TEST(CanonicalOutboundArray, AcceptsExactlyTheEncodersOwnText) {
  // The two groups are only a guide for the reader: the verdict for each text comes from
  // encoderWouldWrite. The pair of non-ASCII keys appears in both orders, so whichever one the
  // encoder writes, the other has to be refused.
  const std::string cases[] = {
      // canonical
      R"([{"name":"a","type":"vless"}])",
      R"([{},{"a":[1,-2,0,true,false,null,{"x":"y"}],"b":1.5,"c":18446744073709551615}])",
      "[{\"name\":\"\xe9\xa6\x99\xe6\xb8\xaf \xf0\x9f\x87\xad\xf0\x9f\x87\xb0\",\"q\":\"\\\"\\\\\\n\\u0001\\u001f\"}]",
      "[{\"\xef\xbc\xa1\":1,\"\xf0\x9f\x98\x80\":2}]",  // U+FF21 sorts after U+1F600 in UTF-16 order
      R"([{"weight":1.0}])",
      // not canonical
      "[{\"\xf0\x9f\x98\x80\":2,\"\xef\xbc\xa1\":1}]",
      R"([{"type":"vless","name":"a"}])",
      R"([{"a":1,"a":2}])",
      R"([{"name": "a"}])",
      " [{\"name\":\"a\"}]",
      R"([{"name":"a"}] )",
      R"([{"name":"a\/b"}])",
      R"([{"name":"\u00e9"}])",
      R"([{"name":"\u001F"}])",
      R"([{"name":"\u000a"}])",
      R"([{"n":-0}])",
      R"([{"n":01}])",
      R"([{"n":1e2}])",
      R"([{"n":1.50}])",
      "[{\"name\":\"\xff\"}]",
      "[{\"name\":\"\xed\xa0\x80\"}]",  // a surrogate written as UTF-8
      "[{\"name\":\"a\x01\"}]",
      R"([])",
      R"([{"a":1},2])",
      R"({"a":1})",
      R"([{"a":1}],)",
      R"([{"a":tru}])",
  };
  for (const std::string& text : cases) {
    // Equality of the two verdicts catches a reader that is too strict as well as one that is too
    // lenient.
    EXPECT_EQ(CanonicalOutboundArray::read(text).has_value(), encoderWouldWrite(text)) << text;
  }
  // The reader stops at its depth limit, and leaves such text to the tree.
  const std::string nested = std::string(30, '[') + std::string(30, ']');
  // With the array and object around them, the two texts nest 32 and 72 levels deep. Both are
  // otherwise canonical, so only depth can explain the refusal; the limit lies somewhere between
  // and is not pinned down here.
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  EXPECT_TRUE(CanonicalOutboundArray::read("[{\"a\":" + nested + "}]").has_value());
  EXPECT_FALSE(CanonicalOutboundArray::read("[{\"a\":" + deep + "}]").has_value());
}

TEST(CanonicalOutboundArray, FindsElementsAndTheirStringMembers) {
  const std::string text = R"([{"name":"a\"b","server":"s","type":"vless"},{"tag":7,"type":"direct"},{"tag":"t"}])";
  const auto read = CanonicalOutboundArray::read(text);
  ASSERT_TRUE(read.has_value());
  const auto& e = read->elements();
  ASSERT_EQ(e.size(), 3u);
  // `text` is the element exactly as it stands in the source, escapes included, while decoded()
  // resolves them: the four characters a\"b become the three characters a"b.
  EXPECT_EQ(e[0].text, R"({"name":"a\"b","server":"s","type":"vless"})");
  EXPECT_EQ(e[0].name->decoded(), "a\"b");
  EXPECT_EQ(e[0].type->decoded(), "vless");
  EXPECT_FALSE(e[0].tag.has_value());
  EXPECT_FALSE(e[1].tag.has_value());  // not a string
  EXPECT_EQ(e[2].tag->decoded(), "t");
  // Absent members and members that are not strings both read as no value, so a caller cannot tell
  // the two apart from this field.
  EXPECT_FALSE(e[2].type.has_value());
}

TEST(CanonicalOutboundArray, RenamingDropsTheTagAndKeepsTheKeysInOrder) {
  // The cases cover an old name to replace, a name to insert among the other keys, `tag` as the
  // last or only key, an empty object, nested `name` and `tag` members that must survive, and a
  // key outside ASCII.
  const std::string elements[] = {
      R"({"name":"old","server":"s","tag":"t","type":"vless"})",
      R"({"server":"s","tag":"t","type":"vless"})",
      R"({"a":1,"tag":"t"})",
      R"({"tag":"t"})",
      R"({})",
      R"({"method":"m","password":"p","tls":{"name":"inner","tag":"inner"}})",
      "{\"n\":1,\"\xe9\xa6\x99\":2}",
  };
  for (const std::string& element : elements) {
    const std::string text = '[' + element + ']';
    const auto read = CanonicalOutboundArray::read(text);
    ASSERT_TRUE(read.has_value()) << element;
    std::string renamed;
    // The new name contains quotes and non-ASCII text, so it has to be encoded as a JSON string
    // and not pasted in. The index picks the element, here the only one.
    read->appendRenamed(renamed, 0, "香港 \"01\"");
    Json expected = Json::parse(element);
    // A name that was missing is added at the end of the tree object; the encoder then puts the
    // keys in canonical order. For {"a":1,"tag":"t"} the result has `a` followed by `name`, with
    // no `tag`. Only top-level members are touched.
    expected["name"] = "香港 \"01\"";
    expected.erase("tag");
    EXPECT_EQ(renamed, canonicalJsonEncode(expected)) << element;
  }
}

// A document built from canonical outbound text (copied as it stands) is the
// one the tree gives for the same outbounds written any other way.
TEST(CanonicalOutboundArray, SplicedDocumentsMatchTheTreeBuiltOnes) {
  using P = KernelConfigPurpose;
  using T = KernelConfigTarget;
  // One builder input. `tags` lists the nodes only, in order: the second list has six outbounds
  // but two tags, for its vless and vmess entries.
  struct Outbounds {
    QString json;
    QStringList tags;
    std::optional<QString> selected;
  };
  const Outbounds lists[] = {
      {sampleOutboundsJson(), sampleTags(), QStringLiteral("日本 02")},
      // the document's own names taken by the subscription, and the push
      // group's first name too
      {QStringLiteral(R"([{"type":"vless","name":"a","tag":"x"},{"type":"selector","tag":"proxy","outbounds":["a"]},)"
                      R"({"type":" Direct ","name":" ","tag":"DIRECT"},{"type":"vmess","name":"b"},)"
                      R"js({"type":"block","tag":"apns"},{"type":"dns","name":"REJECT (2)"}])js"),
       {QStringLiteral("REJECT"), QStringLiteral("b")},
       QStringLiteral("REJECT")},
      {QStringLiteral(R"([{"type":"trojan","password":"p\u0001\/","name":"n","z":[1.25,{"b":2,"a":1}]}])"),
       {QStringLiteral("GLOBAL")},
       std::nullopt},
  };
  const std::pair<P, T> kinds[] = {{P::connect, T::windowsQuick}, {P::connect, T::windowsTun},
                                   {P::connect, T::macos},        {P::connect, T::android},
                                   {P::urlTest, T::windowsQuick}, {P::urlTest, T::macos}};
  const TargetKernelConfigBuilder builder;
  for (const Outbounds& list : lists) {
    for (const auto& [purpose, target] : kinds) {
      KernelConfigOptions options = sampleOptions();
      options.geoDir = QStringLiteral("/home/u/.local/share/Vantor/rulesets");
      options.tags = list.tags;
      options.selectedTag = list.selected;
      options.outboundsJson = list.json;
      QStringList treeNotes;
      // The reference is built once per purpose and target from the list as written, through the
      // tree, and then serves for both spellings of the same outbounds.
      const std::string fromTree =
          canonicalJsonEncode(builder.buildObject(options, sampleController(), purpose, target, &treeNotes));

      // As stored (copied as it stands), and as the kernel writes it (rewritten first).
      for (const QString& text : {QString::fromStdString(canonical(list.json)), list.json}) {
        options.outboundsJson = text;
        // Makes sure the reader accepts the text. If it did not, the document could come from the
        // tree as well, and the comparison below would say nothing about splicing.
        ASSERT_TRUE(CanonicalOutboundArray::fromText(text.toStdString()).has_value());
        const KernelConfigDocument spliced = builder.buildDocument(options, sampleController(), purpose, target);
        EXPECT_EQ(spliced.text.toStdString(), fromTree) << text.toStdString();
        // Notes about dropped or renamed outbounds have to match too, since they are a second
        // result of the build that the document text does not show.
        EXPECT_EQ(spliced.notes, treeNotes);
      }
    }
  }
}

// Subscriptions' outbounds joined for the merged list are read where they
// stand; a piece not yet canonical sends the whole text the long way.
TEST(CanonicalOutboundArray, JoinedOutboundsBuildTheDocumentOfTheirWholeText) {
  const Json all = Json::parse(sampleOutboundsJson().toStdString());
  // Takes outbounds from the sample by position and writes them as one array, either in canonical
  // form or as the tree's plain dump, which keeps the keys in their written order.
  const auto piece = [&all](std::initializer_list<int> indexes, bool asEncoded) {
    Json array = Json::array();
    for (int i : indexes) array.push_back(all[static_cast<std::size_t>(i)]);
    return OutboundsText::fromUtf8(QByteArray::fromStdString(asEncoded ? canonicalJsonEncode(array) : array.dump()));
  };
  KernelConfigOptions options = sampleOptions();
  options.outboundsJson = QString::fromStdString(canonical(sampleOutboundsJson()));
  const TargetKernelConfigBuilder builder;
  // Baseline built from a single text holding all four outbounds; every joined variant has to
  // reproduce these bytes.
  const QByteArray whole = builder.buildUtf8(options, sampleController(), KernelConfigPurpose::connect,
                                             KernelConfigTarget::windowsQuick);
  for (const bool lastEncoded : {true, false}) {
    // The pieces hold outbounds 0, then 1 and 2, then none, then 3, so joined they give the sample
    // in its own order. The empty array must add neither an element nor a stray comma.
    options.outboundsJson =
        *OutboundsText::join({piece({0}, true), piece({1, 2}, true), OutboundsText("[]"), piece({3}, lastEncoded)});
    // Built again from what the first build kept of the same texts.
    for (int build = 0; build < 2; ++build) {
      EXPECT_EQ(builder.buildUtf8(options, sampleController(), KernelConfigPurpose::connect,
                                  KernelConfigTarget::windowsQuick),
                whole)
          << "last piece canonical: " << lastEncoded << ", build " << build;
    }
  }
  // One piece that is not canonical is enough to refuse the whole set, even though the first piece
  // is fine by itself.
  EXPECT_FALSE(CanonicalOutboundArray::readAll({canonicalJsonEncode(Json::array({all[0]})), all.dump()}).has_value());
}

TEST(CanonicalOutboundArray, SplicedBuildsFailAsTheTreeDoes) {
  KernelConfigOptions options = sampleOptions();
  options.outboundsJson = QString::fromStdString(canonical(sampleOutboundsJson()));
  // One tag against the three nodes of the sample: the counts disagree, and that is reported as
  // malformed outbounds.
  options.tags = {QStringLiteral("x")};
  const auto unknownTag = failureOf<KernelConfigException>([&] {
    TargetKernelConfigBuilder().build(options, sampleController(), KernelConfigPurpose::connect,
                                      KernelConfigTarget::windowsQuick);
  });
  ASSERT_TRUE(unknownTag);
  EXPECT_EQ(unknownTag->code(), FailureCode::malformedOutbounds);
  // The tags are put right again so that the selection is the only thing left to fail.
  options.tags = sampleTags();
  options.selectedTag = QStringLiteral("gone");
  const auto goneSelection = failureOf<KernelConfigException>([&] {
    TargetKernelConfigBuilder().build(options, sampleController(), KernelConfigPurpose::connect,
                                      KernelConfigTarget::windowsQuick);
  });
  ASSERT_TRUE(goneSelection);
  EXPECT_EQ(goneSelection->code(), FailureCode::selectedNodeNotFound);
}

TEST(CanonicalOutboundArray, RewritesAnyPlainJsonAsTheEncoderWould) {
  // Unlike read, canonicalText is not limited to arrays of objects. In the second case the
  // repeated key keeps its last value, so the result holds a as 2 and b as 3.
  const std::string cases[] = {
      R"( [ {"type" : "vless", "name":"a", "tls": {"z":1, "a":[ 1 , 2.50, -0, 1E3, 1e-2, 12345678901234567890 ]}} ] )",
      R"({"b":1,"a":2,"b":3})",
      R"(["\u00e9\/\"\\\b\f\n\r\t\u0000\u001F\ud83d\ude00\uFF21", "\u4e2d"])",
      "[{\"\xef\xbc\xa1\":1,\"\xf0\x9f\x98\x80\":2,\"A\":3}]",
      R"([true,false,null,{},[],-1,0,18446744073709551615,-9223372036854775808])",
      "\r\n\t[1]\n",
  };
  for (const std::string& text : cases) {
    const std::optional<std::string> rewritten = CanonicalOutboundArray::canonicalText(text);
    ASSERT_TRUE(rewritten.has_value()) << text;
    EXPECT_EQ(*rewritten, canonicalJsonEncode(Json::parse(text))) << text;
  }
  // What the tree reader would refuse, or take only after repairs, is left to it.
  const std::string refused[] = {
      R"([1,])", R"([01])", R"([1.])", R"([.5])", R"([+1])", R"(["\x"])", R"(["\ud800"])", R"(["\udc00x"])",
      "[\"\xff\"]", "[\"a\x01\"]", R"([tru])", R"([1] x)", R"({"a" 1})", "\xef\xbb\xbf[1]", "",
  };
  // Refusal is an empty optional and not an exception, so a caller can turn to the tree parser for
  // its verdict or its error.
  for (const std::string& text : refused) EXPECT_FALSE(CanonicalOutboundArray::canonicalText(text).has_value()) << text;
  // Rewritten text is held by the array read from it.
  const auto read = CanonicalOutboundArray::fromText(std::string(R"([ {"tag":"t", "type":"vless"} ])"));
  ASSERT_TRUE(read.has_value());
  // The string handed to fromText was a temporary and is gone by now, so this line depends on
  // `read` holding the rewritten bytes for as long as its elements are used.
  EXPECT_EQ(read->elements()[0].text, R"({"tag":"t","type":"vless"})");
  EXPECT_EQ(read->elements()[0].tag->decoded(), "t");
}
