#include <gtest/gtest.h>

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

}  // namespace
