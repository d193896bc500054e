#include <gtest/gtest.h>

#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/json_reader.h"
#include "platform/desktop/json_file_preferences.h"
#include "platform/desktop/preference_file_reader.h"
#include "support/event_loop.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/file_bytes.h"

using namespace vantor;

namespace {

using Json = nlohmann::ordered_json;

// How an oversized preference file was read and trimmed before: the library's
// reader, then each member laid out alone to measure it, then the largest
// erased one at a time. What the reader must still give, member for member.
struct Trimmed {
  std::string file;  // as the store writes it
  std::vector<std::string> dropped;
};

std::optional<Trimmed> trimmedAsBefore(const std::string& text, std::int64_t maxBytes) {
  std::optional<Json> parsed = readJsonDroppingDeepValues(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::vector<std::pair<std::int64_t, std::string>> members;
  std::int64_t total = 3;
  for (auto& [key, value] : parsed->items()) {
    Json one = Json::object();
    one[key] = value;
    members.emplace_back(static_cast<std::int64_t>(one.dump(2, ' ', false, Json::error_handler_t::replace).size()) - 2, key);
    total += members.back().first;
  }
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Trimmed trimmed;
  for (const auto& [bytes, key] : members) {
    if (total <= maxBytes) break;
    parsed->erase(key);
    total -= bytes;
    trimmed.dropped.push_back(key);
  }
  trimmed.file = parsed->dump(2, ' ', false, Json::error_handler_t::replace) + '\n';
  return trimmed;
}

std::optional<Trimmed> trimmedNow(const std::string& text, std::int64_t maxBytes) {
  Json object = Json::object();
  std::size_t announced = 0;
  const std::optional<PreferenceFileTrim> trim = readPreferenceFile(
      text, maxBytes, std::numeric_limits<std::size_t>::max(), [&](std::string key, Json value, std::size_t keptInAll) {
        if (object.empty()) announced = keptInAll;
        object.get_ref<Json::object_t&>().emplace_back(std::move(key), std::move(value));
      });
  if (!trim) return std::nullopt;
  EXPECT_EQ(announced, object.size());
  EXPECT_EQ(trim->droppedCount, trim->droppedFirst.size());
  return Trimmed{object.dump(2, ' ', false, Json::error_handler_t::replace) + '\n', trim->droppedFirst};
}

void expectTrimmedAsBefore(const std::string& text, std::int64_t maxBytes) {
  const std::optional<Trimmed> before = trimmedAsBefore(text, maxBytes);
  const std::optional<Trimmed> now = trimmedNow(text, maxBytes);
  ASSERT_EQ(now.has_value(), before.has_value());
  if (!before) return;
  EXPECT_EQ(now->dropped, before->dropped);
  EXPECT_EQ(now->file, before->file);
  if (before->dropped.empty()) return;
  // What is named is the start of the same order.
  const std::optional<PreferenceFileTrim> few = readPreferenceFile(text, maxBytes, 2, [](std::string, Json, std::size_t) {});
  ASSERT_TRUE(few);
  EXPECT_EQ(few->droppedCount, before->dropped.size());
  EXPECT_EQ(few->droppedFirst,
            std::vector<std::string>(before->dropped.begin(), before->dropped.begin() + std::min<std::size_t>(2, before->dropped.size())));
}

std::string nested(int levels, const std::string& core) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
  text += core;
  for (int i = levels - 1; i >= 0; --i) text += i % 2 == 0 ? "]" : "}";
  return text;
}

std::string manyMembers(int count, int valueBytes) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":\"" + std::string(static_cast<std::size_t>(valueBytes + i % 3), 'v') + '"';
  }
  return text + "}";
}

}  // namespace

TEST(PreferenceFileReader, TrimsAsTheLibraryReaderAndOneEraseAtATimeDid) {
  const std::string settings = R"("vantor.theme":"dark","vantor.mode":"global","vantor.autoConnect":true)";
  const std::string deep513 = nested(512, "0");  // the top-level object makes it 513
  const std::string deep512 = nested(510, "[1,2]");
  struct Case {
    const char* shape;
    std::string text;
  };
  const Case cases[] = {
      {"settings beside one large member", "{" + settings + R"(,"latency.remembered.v1":")" + std::string(3000, 'x') +
                                               R"(","vantor.language":"en"})"},
      {"many members, sizes tied in threes", manyMembers(300, 20)},
      {"sizes rising, falling and mixed",
       R"({"a":"1","b":"22","c":"333","d":"4444","e":"333","f":"22","g":"1","h":[1,2,3],"i":{"j":{"k":[]}}})"},
      {"a key written twice, the last value counting in the first place",
       R"({"a":"short","b":"bb","a":")" + std::string(500, 'a') + R"(","c":"c","b":1})"},
      {"a key written twice, the last value shorter", R"({"a":")" + std::string(500, 'a') + R"(","b":"bb","a":0})"},
      {"repeated keys inside members", R"({"o":{"x":1,"y":2,"x":")" + std::string(300, 'x') +
                                           R"("},"p":{"x":")" + std::string(200, 'p') + R"(","x":3},"q":[{"a":1,"a":2}]})"},
      {"many repeated keys inside a member", [] {
         std::string text = R"({"big":{)";
         for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i % 37) + "\":" + std::to_string(i) + ",";
         return text + R"("end":0},"small":1})";
       }()},
      {"a member nested past the limit goes whole", "{\"a\":1,\"deep\":" + deep513 + ",\"b\":\"" + std::string(100, 'b') + "\"}"},
      {"a member nested to the limit stays", "{\"a\":1,\"edge\":" + deep512 + ",\"b\":\"" + std::string(100, 'b') + "\"}"},
      {"too deep once, written again shallow", "{\"d\":" + deep513 + ",\"d\":1,\"e\":\"" + std::string(40, 'e') + "\"}"},
      {"shallow once, written again too deep", "{\"d\":1,\"e\":2,\"d\":" + deep513 + "}"},
      {"far past the limit", "{\"a\":\"" + std::string(60, 'a') + "\",\"hostile\":" + nested(20000, "[]") + ",\"b\":true}"},
      {"escapes in keys and values",
       R"({"\u0001\"\\\/\b\f\n\r\t":"\u0000\u001f\u007f\u0080\u07ff\u0800\uffff\ud83d\ude00","é":"\"\\/","\u00e9x":"é",)"
       R"("emoji😀":"😀","\u0041":"A","A":"dup by escape"})"},
      {"numbers as the reader keeps them",
       R"({"z":-0,"i":0,"f":1.0,"e":1e2,"E":-1.5E-7,"u":18446744073709551615,"o":18446744073709551616,)"
       R"("n":-9223372036854775808,"m":-9223372036854775809,"t":0.1,"d":5e-324,"x":1.7976931348623157e308,"g":123456789012345678901234567890})"},
      {"empty and nested containers", R"({"a":{},"b":[],"c":[{}],"d":{"e":[]},"f":[[],[[]],{"g":{}}],"h":null,"i":false})"},
      {"a byte order mark and every kind of blank", "\xEF\xBB\xBF \t\r\n{ \"a\" :\t1 ,\r\n\"b\":[ 1 , 2 ] , \"c\" : { \"d\" : \"e\" } }\n"},
      {"no members", "{}"},
      {"what follows a NUL byte is not read", std::string(R"({"a":"x","b":[1,2]} )") + '\0' + "garbage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const std::optional<Trimmed> whole = trimmedAsBefore(c.text, std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(whole);
    const auto size = static_cast<std::int64_t>(whole->file.size());
    // Each limit: nothing to drop, exactly at it, one byte over, a third, nothing fits.
    for (const std::int64_t limit : {size + 1, size, size - 1, size / 3, std::int64_t{0}}) {
      SCOPED_TRACE(limit);
      expectTrimmedAsBefore(c.text, limit);
    }
  }
}

TEST(PreferenceFileReader, RefusesWhatTheLibraryReaderRefused) {
  const std::string deepBad = nested(600, "[1,]");
  const char* const texts[] = {
      "", " ", "[1]", "\"x\"", "1", "null", "{", "}", "{} x", "{}{}", R"({"a":1,})", "{,}", R"({"a" 1})", R"({"a":})",
      R"({"a":01})", R"({"a":-})", R"({"a":1.})", R"({"a":1e})", R"({"a":.5})", R"({"a":+1})", R"({"a":NaN})",
      R"({"a":tru})", R"({"a":nulll})", R"({"a":"\u12"})", R"({"a":"\x"})", R"({"a":"\udc00"})", R"({"a":"\ud800"})",
      R"({"a":"\ud800\u0041"})", "{\"a\":\"\x01\"}", "{\"a\":\"\xff\"}", "{\"a\":\"\xc0\x80\"}", "{\"a\":\"\xed\xa0\x80\"}",
      "{\"a\":\"\xf4\x90\x80\x80\"}", "\xEF\xBB{}", " \xEF\xBB\xBF{}", R"({"a":[1 2]})", R"({"a":{"b"}})", R"({a:1})",
      R"({"a":"x)", R"({"a":[)",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string whole(text);
    EXPECT_FALSE(trimmedAsBefore(whole, 100));
    EXPECT_FALSE(trimmedNow(whole, 100));
  }
  // Malformed where no value is built any more.
  EXPECT_FALSE(trimmedAsBefore("{\"d\":" + deepBad + "}", 100));
  EXPECT_FALSE(trimmedNow("{\"d\":" + deepBad + "}", 100));
}

// Documents made at random from the pieces above, trimmed to limits at random.
TEST(PreferenceFileReader, TrimsRandomDocumentsAsBefore) {
  std::mt19937 random(109);
  const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::string scalars[] = {"0", "-0", "1.5", "-2e3", "18446744073709551616", "true", "false", "null", R"("")",
                                 R"("a\"b")", R"("\u00e9\n")", R"("中文")", R"("\ud83d\ude00")"};
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    const int kind = depth > 4 ? 0 : pick(4);
    if (kind == 0) return scalars[pick(std::size(scalars))];
    if (kind == 1) return "\"" + std::string(static_cast<std::size_t>(pick(200)), 's') + "\"";
    const int count = pick(5);
    std::string text = kind == 2 ? "[" : "{";
    for (int i = 0; i < count; ++i) {
      if (i) text += ",";
      if (kind == 3) text += "\"k" + std::to_string(pick(4)) + "\":";
      text += value(depth + 1);
    }
    return text + (kind == 2 ? "]" : "}");
  };
  for (int round = 0; round < 300; ++round) {
    std::string text = "{";
    const int members = pick(40);
    for (int i = 0; i < members; ++i) {
      if (i) text += ",";
      text += "\"m" + std::to_string(pick(30)) + "\":" + (pick(25) == 0 ? nested(513, "1") : value(0));
    }
    text += "}";
    SCOPED_TRACE(text);
    const std::optional<Trimmed> whole = trimmedAsBefore(text, std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(whole);
    expectTrimmedAsBefore(text, pick(static_cast<int>(whole->file.size()) + 2));
    if (HasFailure()) return;
  }
}

// The store reads an older build's oversized file of thousands of members to
// the same file as before, and names the largest of what it lost.
TEST(PreferenceFileReader, AnOversizedFileIsSavedAsBeforeAndItsLargestLossesNamed) {
  std::string text = R"({"vantor.theme":"dark",)";
  for (int i = 0; i < 3000; ++i) {
    text += "\"latency." + std::to_string(i) + "\":\"" + std::string(1700 + static_cast<std::size_t>(i % 5) * 10, 'n') + "\",";
  }
  text += R"("vantor.mode":"global"})";
  ASSERT_GT(static_cast<qint64>(text.size()), JsonFilePreferences::kMaxFileBytes);
  const std::optional<Trimmed> before = trimmedAsBefore(text, JsonFilePreferences::kMaxFileBytes);
  ASSERT_TRUE(before && before->dropped.size() > 10);

  test::FakeDiagnosticLog log;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("preferences.json"));
  test::writeBytes(path, QByteArray::fromStdString(text));
  {
    auto store = JsonFilePreferences::open(path, log);
    EXPECT_EQ(store->value(QStringLiteral("vantor.mode")), PlatformPreferences::Value(QStringLiteral("global")));
    ASSERT_TRUE(test::spinUntil([&path] { return QFileInfo(path).size() <= JsonFilePreferences::kMaxFileBytes; }, 60000));
  }
  EXPECT_EQ(test::readBytes(path).toStdString(), before->file);
  QStringList named;
  for (std::size_t i = 0; i < 10; ++i) named.append(QString::fromStdString(before->dropped[i]));
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[WARN] storage: 偏好文件大于 4194304 字节（旧版本写下的），已丢掉其中最大的 ") +
                                     named.join(QStringLiteral("、")) +
                                     QStringLiteral(" 等 %1 项，其余设置照旧").arg(before->dropped.size())});
}
