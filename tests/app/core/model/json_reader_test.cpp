/*
 * Guards JSON handling against deeply nested input. A text scan counts nesting before parsing,
 * readJson refuses what exceeds the limit or cannot be parsed and gives a reason, and the
 * canonical encoder is run on a tree far past that limit, built in memory because the reader would
 * not accept it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/model/canonical_json.h"
#include "core/model/json_reader.h"
#include "support/deep_json.h"

using vantor::canonicalJsonEncode;
using vantor::jsonNestingWithin;
using vantor::kMaxJsonNesting;
using vantor::readJson;
using vantor::test::deepJson;
using vantor::test::kHostileDepth;
using Json = nlohmann::ordered_json;

TEST(JsonReader, NestingIsCountedOverArraysAndObjectsButNotInsideStrings) {
  struct Case {
    const char* why;
    std::string text;
    bool within;
  };
  // Each pass opens one object, so the depth is exactly the limit; wrapping the result in one
  // array goes one past it.
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < kMaxJsonNesting; ++i) s += "{\"a\":";
    s += "1";
    for (int i = 0; i < kMaxJsonNesting; ++i) s += "}";
    return s;
  }();
  // Siblings share their parent's level: with a limit of 512, two arrays of 511 inside one array
  // still reach 512, not 1023. The string cases hold 1000 brackets, which would be refused if
  // counted.
  const Case cases[] = {
      {"at the limit", deepJson(kMaxJsonNesting), true},
      {"one past the limit", deepJson(kMaxJsonNesting + 1), false},
      {"objects at the limit", objects, true},
      {"objects one past the limit", "[" + objects + "]", false},
      {"mixed, far past", deepJson(kHostileDepth, "{}"), false},
      {"brackets in a string", "[\"" + std::string(1000, '[') + "\"]", true},
      {"escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '{') + "\"]", true},
      {"siblings do not add up", "[" + deepJson(kMaxJsonNesting - 1) + "," + deepJson(kMaxJsonNesting - 1) + "]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(jsonNestingWithin(c.text), c.within);
  }
}

TEST(JsonReader, ReadsJsonAndRefusesDeepOrMalformedTextWithAReason) {
  const auto value = readJson(std::string_view(R"({"b":[1,2.0,"三"],"a":null})"));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"({"b":[1,2.0,"三"],"a":null})");  // order and number kinds kept

  std::string error;
  EXPECT_FALSE(readJson(deepJson(kHostileDepth), &error));
  EXPECT_EQ(error, "nested deeper than 512 levels");

  EXPECT_FALSE(readJson(std::string_view(R"({"password":"hunter2",)"), &error));
  EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;  // no quote of the input
  EXPECT_NE(error.find("(offset "), std::string::npos) << error;

  // 1e400 is valid JSON grammar but larger than a double can hold, so the failure comes from the
  // number, not the syntax.
  EXPECT_FALSE(readJson(std::string_view("[1e400]"), &error));  // out of range, not a crash
  EXPECT_FALSE(error.empty());
}

TEST(CanonicalJson, AnyDepthIsWrittenWithoutRecursion) {
  // Built by moves, so nothing recursive touches the tree before the encoder.
  Json tree = Json::object({{"b", 1}, {"a", 0}});
  for (int i = 0; i < kHostileDepth; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(tree));
    tree = std::move(outer);
  }
  // The tree keeps insertion order, "b" before "a", so the sorted output shows that the encoder
  // orders the keys itself.
  EXPECT_EQ(canonicalJsonEncode(tree), deepJson(kHostileDepth, R"({"a":0,"b":1})"));
}
