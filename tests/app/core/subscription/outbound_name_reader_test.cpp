#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "core/subscription/outbound_name_reader.h"

using vantor::OutboundNameReader;

namespace {

std::optional<QStringList> readerIdentifiers(const std::string& text) { return OutboundNameReader::identifiers(text); }

TEST(OutboundNameReader, NameThenTagOfEachOutbound) {
  struct Case {
    std::string text;
    QStringList names;
  };
  const Case cases[] = {
      {"[]", {}},
      {" \r\n[ ]\n", {}},
      {R"([{"name":"香港 01","type":"ss"},{"tag":"JP","type":"vless"},{"type":"direct"}])", {"香港 01", "JP", ""}},
      {R"([{"tag":"t","name":"n"}])", {"n"}},
      // A blank or non-text name gives way to the tag.
      {R"([{"name":" \n\t","tag":"t1"},{"name":5,"tag":"t2"},{"name":null,"tag":"t3"},{"name":["x"],"tag":"t4"}])",
       {"t1", "t2", "t3", "t4"}},
      {R"([{"name":{"name":"inner"},"tag":"t"}])", {"t"}},
      {R"([{"name":"","tag":{"tag":"inner"}}])", {""}},
      // Members of nested values are not the outbound's.
      {R"([{"transport":{"name":"ws","tag":"x"},"tls":[{"name":"y"}],"tag":"real"}])", {"real"}},
      // A member given twice counts with its last value.
      {R"([{"name":"first","name":"second"}])", {"second"}},
      {R"([{"name":"first","name":7,"tag":"t"}])", {"t"}},
      {"\xEF\xBB\xBF[{\"name\":\"bom\"}]", {"bom"}},
      {R"([{"name":"\u4e2d\"q\"\\"}])", {"中\"q\"\\"}},
  };
  for (const Case& c : cases) {
    const auto names = readerIdentifiers(c.text);
    ASSERT_TRUE(names.has_value()) << c.text;
    EXPECT_EQ(*names, c.names) << c.text;
  }
}

TEST(OutboundNameReader, NoneUnlessAnArrayOfObjects) {
  const std::string refused[] = {
      "",
      "{}",
      R"({"outbounds":[{"name":"a"}]})",
      "\"[]\"",
      "5",
      R"([{"name":"a"},1])",
      R"([{"name":"a"},[]])",
      R"([{"name":"a"},null])",
      R"([{"name":"a"})",
      R"([{"name":"a"}] [])",
      R"([{"name":"a"}],)",
      R"([{"name":"a",}])",
      "[{\"name\":\"\xC3\x28\"}]",
      "[" + std::string(600, '[') + std::string(600, ']') + "]",
      "[{\"x\":" + std::string(520, '[') + std::string(520, ']') + "}]",
  };
  for (const std::string& text : refused) EXPECT_EQ(readerIdentifiers(text), std::nullopt) << text.substr(0, 60);
  // Deep but within the limit is fine.
  EXPECT_EQ(readerIdentifiers("[{\"name\":\"d\",\"x\":" + std::string(500, '[') + std::string(500, ']') + "}]"),
            QStringList{"d"});
}


// The reader skips what it does not keep without building it, yet refuses
// exactly what a conforming reader refuses, and decodes names as it does.
TEST(OutboundNameReader, AgreesWithAConformingReader) {
  const std::string values[] = {
      "0", "-0", "-", "01", "1.", "1.5", ".5", "1e5", "1E+5", "1e", "1e-", "-1.5e-3", "+1", "0x1", "1 2",
      "true", "tru", "null", "nul", "falsey", "[]", "[1,]", "[,1]", "{}", "{\"a\":1,}", "{\"a\" 1}", "{1:2}",
      "[[[]]]", " \t\n\r 1 ", "\f1",
      "\"\"", "\"a\\u00e9\"", "\"\\u12\"", "\"\\uD83D\\uDE00\"", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83d\\u0041\"",
      "\"\\ud83dx\"", "\"\\x\"", "\"\\/\\b\\f\\n\\r\\t\"", "\"tab\there\"", "\"nul\\u0000in\"", "\"\x7F\"",
      "\"\xC0\x80\"", "\"\xC2\x80\"", "\"\xE0\x80\x80\"", "\"\xE0\xA0\x80\"", "\"\xED\xA0\x80\"",
      "\"\xED\x9F\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xF4\x8F\xBF\xBF\"", "\"\xF0\x9F\x98\x80\"", "\"\xF5\x80\x80\x80\"",
      "\"\xE4\xB8\"", "\"\xE4\xB8\xAD\"", "\"\x80\"", "\"unterminated",
  };
  for (const std::string& value : values) {
    for (const std::string& text : {"[{\"name\":" + value + ",\"tag\":\"t\"}]", "[{\"x\":" + value + "}]"}) {
      SCOPED_TRACE(text);
      const auto names = readerIdentifiers(text);
      ASSERT_EQ(names.has_value(), nlohmann::ordered_json::accept(text));
      if (!names) continue;
      const auto tree = nlohmann::ordered_json::parse(text);
      const auto& name = tree[0].contains("name") ? tree[0]["name"] : tree[0]["x"];
      if (tree[0].contains("name") && name.is_string()) {
        const QString decoded = QString::fromStdString(name.get<std::string>());
        EXPECT_EQ(names->at(0), decoded.trimmed().isEmpty() ? QStringLiteral("t") : decoded);
      }
    }
  }
}

}  // namespace
