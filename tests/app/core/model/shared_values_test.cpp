/*
 * Pins shared encodings that must come out the same for the same content. The JSON encoder is
 * checked for key order, number and escape forms, and for bytes that are not valid UTF-8. The
 * later tests fix the user agent built from version and platform, and the short version text drawn
 * from a kernel's output. Inputs use ordered_json, which keeps insertion order, so sorted output
 * can only come from the encoder.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/model/app_info.h"
#include "core/model/canonical_json.h"

using vantor::AppInfo;
using vantor::canonicalJsonEncode;
using Json = nlohmann::ordered_json;

TEST(CanonicalJson, SortsKeysAtEveryDepthCompactly) {
  const Json v = Json::parse(R"({"b": 1, "a": {"d": [ {"z": 0, "y": 1} ], "c": true}})");
  EXPECT_EQ(canonicalJsonEncode(v), R"({"a":{"c":true,"d":[{"y":1,"z":0}]},"b":1})");
  // Sorting is by code unit and not alphabetical: "B" (0x42) comes before "a" (0x61).
  EXPECT_EQ(canonicalJsonEncode(Json::parse(R"({"a":1,"B":2})")), R"({"B":2,"a":1})");
}

// Comparing the UTF-8 bytes would put U+FF5E first, since EF is less than F0, so keys cannot
// simply be sorted as std::string.
TEST(CanonicalJson, KeysSortInUtf16OrderNotUtf8ByteOrder) {
  Json v = Json::object();
  v["\xEF\xBD\x9E"] = 1;      // U+FF5E
  v["\xF0\x9F\x98\x80"] = 2;  // U+1F600, high surrogate D83D sorts before FF5E
  v["z"] = 3;
  EXPECT_EQ(canonicalJsonEncode(v), "{\"z\":3,\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\x9E\":1}");
}

TEST(CanonicalJson, ValuesAndEscapes) {
  Json v = Json::object();
  v["s"] = std::string("q\"b\\n\n\t\x01\x7F\xE4\xB8\xAD");
  // -(2^53 + 1) does not fit a double, and the next value, 2^64 - 1, does not fit a signed 64-bit
  // integer; both must keep every digit.
  v["i"] = -9007199254740993LL;
  v["u"] = 18446744073709551615ULL;
  v["f"] = 1.0;
  v["g"] = 0.1;
  v["n"] = nullptr;
  v["e"] = Json::array();
  v["o"] = Json::object();
  // A whole floating-point value keeps its ".0", which sets it apart from an integer. Control
  // character 0x01 is escaped, but 0x7F and multi-byte text are written as they are.
  EXPECT_EQ(canonicalJsonEncode(v),
            "{\"e\":[],\"f\":1.0,\"g\":0.1,\"i\":-9007199254740993,\"n\":null,\"o\":{},"
            "\"s\":\"q\\\"b\\\\n\\n\\t\\u0001\x7F\xE4\xB8\xAD\",\"u\":18446744073709551615}");
  // Equal content in another insertion order gives the same bytes.
  const Json a = Json::parse(R"({"x":{"p":1,"q":[1,2]},"y":"t"})");
  const Json b = Json::parse(R"({"y":"t","x":{"q":[1,2],"p":1}})");
  EXPECT_EQ(canonicalJsonEncode(a), canonicalJsonEncode(b));
}

TEST(CanonicalJson, MalformedUtf8IsReplacedNotThrown) {
  // The literal is split because "b" is a hex digit and would otherwise join the \xFF escape. The
  // stray FF and the cut-off C3 each become one U+FFFD.
  Json v = std::string("a\xFF" "b\xC3");
  EXPECT_EQ(canonicalJsonEncode(v), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
}

TEST(AppInfo, UserAgents) {
  struct Case {
    QString version, platform, legacy;
  };
  // A blank version becomes 0.1.0. The platform is trimmed and matched without case, and linux
  // adds no platform word.
  const Case cases[] = {
      {"0.3.5", "windows", "Vantor/0.3.5 Windows"},
      {" ", " Windows ", "Vantor/0.1.0 Windows"},
      {"1.0", "linux", "Vantor/1.0"},
      {"2.0", "MacOS", "Vantor/2.0 macOS"},
      {"", "android", "Vantor/0.1.0 Android"},
  };
  for (const auto& c : cases) {
    const AppInfo info{c.version, {}, {}, c.platform};
    EXPECT_EQ(info.legacyUserAgent(), c.legacy) << c.platform.toStdString();
    EXPECT_EQ(info.userAgent(), c.legacy + " (clash.meta)");
  }
}

TEST(KernelDisplayVersion, Cases) {
  const std::pair<QString, std::optional<QString>> cases[] = {
      {"v1.10.0-12-gabcdef0123", QString("1.10.0 (abcdef01)")},
      {"1.2.3", QString("1.2.3")},
      {"build 0123abcd", QString("0.1.0 (0123abcd)")},
      {"version 1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"built 20240101", QString("0.1.0 (20240101)")},
      {"sing v1.9.3 go1.22 abcdef1234567", QString("1.9.3 (abcdef12)")},
      {"x1.2.3", std::nullopt},
      {"", std::nullopt},
      {"ABCDEF1234", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(vantor::kernelDisplayVersion(text), expected) << text.toStdString();
  }
}
