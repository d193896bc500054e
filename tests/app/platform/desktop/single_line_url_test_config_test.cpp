#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/desktop/single_line_url_test_config.h"
#include "support/deep_json.h"
#include "support/run_task.h"

namespace vantor::test {
namespace {

using Json = nlohmann::ordered_json;

QByteArray jsonText(const Json& j) { return QByteArray::fromStdString(j.dump()); }

Json node(const std::string& name, const std::string& detour = {}) {
  Json o{{"name", name}, {"type", "socks"}, {"server", "127.0.0.1"}, {"server_port", 1080}};
  if (!detour.empty()) o["detour"] = detour;
  return o;
}

// Top-level members around the outbounds stay, in their order.
Json document(Json outbounds) {
  return Json{{"log", {{"level", "warn"}}}, {"outbounds", std::move(outbounds)}, {"route", {{"final", "proxy"}}}};
}

std::vector<std::string> keptNames(const std::optional<QByteArray>& result) {
  std::vector<std::string> names;
  if (!result) return names;
  const Json doc = Json::parse(result->toStdString());
  for (const Json& o : doc["outbounds"]) {
    names.push_back(o.contains("name") ? o["name"].get<std::string>() : o["tag"].get<std::string>());
  }
  return names;
}

TEST(SingleLineUrlTestConfig, KeepsTheNodeAndItsDetourChainInGivenOrder) {
  const Json doc = document(Json::array({node("C"), node("A", "B"), node("D"), "not an object", node("B", "C")}));
  const auto chain = singleLineUrlTestConfig(jsonText(doc), QStringLiteral("A"));
  ASSERT_TRUE(chain);
  EXPECT_EQ(keptNames(chain), (std::vector<std::string>{"C", "A", "B"}));
  Json expected = doc;
  expected["outbounds"] = Json::array({node("C"), node("A", "B"), node("B", "C")});
  EXPECT_EQ(chain->toStdString(), expected.dump());  // compact, members in their order

  EXPECT_EQ(keptNames(singleLineUrlTestConfig(jsonText(doc), QStringLiteral("D"))), std::vector<std::string>{"D"});
}

TEST(SingleLineUrlTestConfig, FindsOutboundsByTagWhenNameIsAbsent) {
  const Json doc = document(Json::array({Json{{"tag", "香港 01"}, {"type", "vless"}, {"detour", "hop"}},
                                         node("hop"), node("other")}));
  EXPECT_EQ(keptNames(singleLineUrlTestConfig(jsonText(doc), QStringLiteral("香港 01"))),
            (std::vector<std::string>{"香港 01", "hop"}));
}

TEST(SingleLineUrlTestConfig, GivesNoneForWhatCannotBeDialled) {
  const struct {
    const char* what;
    QByteArray config;
    QString tag;
  } cases[] = {
      {"unknown tag", jsonText(document(Json::array({node("A")}))), QStringLiteral("Z")},
      {"missing detour target", jsonText(document(Json::array({node("A", "gone")}))), QStringLiteral("A")},
      {"two nodes detouring through each other", jsonText(document(Json::array({node("A", "B"), node("B", "A")}))),
       QStringLiteral("A")},
      {"a circle further down the chain", jsonText(document(Json::array({node("A", "B"), node("B", "C"), node("C", "B")}))),
       QStringLiteral("A")},
      {"a node detouring through itself", jsonText(document(Json::array({node("A", "A")}))), QStringLiteral("A")},
      {"invalid JSON", "{\"outbounds\": [", QStringLiteral("A")},
      {"not an object", "[1,2]", QStringLiteral("A")},
      {"nested too deep", QByteArray::fromStdString(R"({"outbounds":[{"name":"A","x":)" + deepJson(kHostileDepth) + "}]}"),
       QStringLiteral("A")},
      {"no outbounds list", R"({"outbounds":{"A":{}}})", QStringLiteral("A")},
      {"a name that is not text", jsonText(document(Json::array({Json{{"name", 7}, {"tag", "A"}}}))), QStringLiteral("A")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(singleLineUrlTestConfig(c.config, c.tag).has_value()) << c.what;
  }
}

TEST(SingleLineUrlTestConfig, LargeConfigurationsGiveTheSameResultFromAWorker) {
  Json filler = node("filler");
  filler["padding"] = std::string(300000, 'p');
  const QByteArray config = jsonText(document(Json::array({node("A", "B"), filler, node("B")})));
  ASSERT_GT(config.size(), 262144);
  const auto viaWorker = runTask(singleLineUrlTestConfigAsync(config, QStringLiteral("A")));
  EXPECT_EQ(viaWorker, singleLineUrlTestConfig(config, QStringLiteral("A")));
  EXPECT_EQ(keptNames(viaWorker), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(runTask(singleLineUrlTestConfigAsync("nope", QStringLiteral("A"))), std::nullopt);
}

}  // namespace
}  // namespace vantor::test
