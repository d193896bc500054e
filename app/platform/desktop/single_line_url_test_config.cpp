#include "platform/desktop/single_line_url_test_config.h"

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/async/run_heavy.h"
#include "core/model/json_reader.h"

namespace vantor {

namespace {

using Json = nlohmann::ordered_json;

// An outbound's name: "name", or "tag" when "name" is absent; none unless it
// is a non-empty text.
std::optional<std::string> outboundName(const Json& outbound) {
  if (!outbound.is_object()) return std::nullopt;
  auto it = outbound.find("name");
  if (it == outbound.end()) it = outbound.find("tag");
  if (it == outbound.end() || !it->is_string()) return std::nullopt;
  const std::string& name = it->get_ref<const std::string&>();
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::optional<QByteArray> singleLineUrlTestConfig(const QByteArray& config, const QString& tag) {
  auto parsed = readJson(config);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Json doc = std::move(*parsed);
  const auto outbounds = doc.find("outbounds");
  if (outbounds == doc.end() || !outbounds->is_array()) return std::nullopt;

  std::map<std::string, const Json*> index;
  for (const Json& outbound : *outbounds) {
    if (auto name = outboundName(outbound)) index.emplace(*name, &outbound);  // the first wins
  }

  // Each outbound has at most one detour, so the chain is a path: meeting a
  // collected name again means the detours run in a circle.
  std::set<std::string> chain;
  std::string current = tag.toStdString();
  while (true) {
    const auto found = index.find(current);
    if (found == index.end()) return std::nullopt;
    if (!chain.insert(current).second) return std::nullopt;
    const Json& outbound = *found->second;
    const auto detour = outbound.find("detour");
    if (detour == outbound.end() || !detour->is_string() || detour->get_ref<const std::string&>().empty()) break;
    current = detour->get<std::string>();
  }

  Json kept = Json::array();
  for (const Json& outbound : *outbounds) {
    const auto name = outboundName(outbound);
    if (name && chain.count(*name)) kept.push_back(outbound);
  }
  *outbounds = std::move(kept);
  return QByteArray::fromStdString(doc.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QCoro::Task<std::optional<QByteArray>> singleLineUrlTestConfigAsync(QByteArray config, QString tag) {
  const qsizetype size = config.size();
  // Texts of 262,144 bytes and more go to a worker.
  co_return co_await runHeavy(
      [](const std::pair<QByteArray, QString>& in) { return singleLineUrlTestConfig(in.first, in.second); },
      std::make_pair(std::move(config), std::move(tag)), size + 1);
}

}  // namespace vantor
