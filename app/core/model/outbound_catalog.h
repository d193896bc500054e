#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace vantor {

// One node outbound of the kernel's outbound array and its unique tag.
struct CatalogEntry {
  qsizetype index = 0;  // position in the outbound array
  QString tag{};

  bool operator==(const CatalogEntry&) const = default;
  // "CatalogEntry(3, 香港 (2))".
  QString toString() const;
};

// Reads the kernel's outbound arrays. Stateless.
class OutboundCatalog final {
 public:
  OutboundCatalog() = delete;

  // The JSON array of outbound objects in `text` (UTF-8 or app text). Never
  // throws anything but KernelConfigException::malformedOutbounds, with the
  // reason "JSON 解析失败：未能读取数据，因为它的格式不正确。", "顶层不是数组"
  // or "数组元素不都是 JSON 对象".
  static nlohmann::ordered_json parseArray(std::string_view utf8);
  static nlohmann::ordered_json parseArray(const QString& text);

  // The node outbounds (every one whose trimmed, lower-cased "type" is not
  // direct, block, dns, selector or urltest), tagged by their "name", else
  // "tag", else the empty name. Elements that are not objects are skipped.
  static QList<CatalogEntry> entries(const nlohmann::ordered_json& outbounds);

  // entries(parseArray(utf8)).size() in one reading pass that builds no
  // tree; none where parseArray throws.
  static std::optional<qsizetype> count(std::string_view utf8);
};

}  // namespace vantor
