#include "core/model/outbound_catalog.h"

#include <QUtf8StringView>

#include <nlohmann/json.hpp>

#include <array>

#include "core/model/apple_text.h"
#include "core/model/json_reader.h"
#include "core/model/json_text.h"
#include "core/model/kernel_config_exception.h"
#include "core/model/node_tagger.h"

namespace vantor {

namespace {

using Json = nlohmann::ordered_json;



bool isNodeType(const Json& object) {
  static const std::array<QStringView, 5> nonNode = {u"direct", u"block", u"dns", u"selector", u"urltest"};
  const auto it = object.find("type");
  if (it == object.end() || !it->is_string()) return true;
  const QString type = AppleText::trimWhitespacesAndNewlines(jsonText(*it)).toLower();
  for (QStringView t : nonNode) {
    if (type == t) return false;
  }
  return true;
}

}  // namespace

QString CatalogEntry::toString() const {
  return QStringLiteral("CatalogEntry(") + QString::number(index) + QStringLiteral(", ") + tag + u')';
}

Json OutboundCatalog::parseArray(std::string_view utf8) {
  if (!jsonNestingWithin(utf8)) {
    throw KernelConfigException::malformedOutbounds(QStringLiteral("JSON 解析失败：嵌套超过 ") +
                                                    QString::number(kMaxJsonNesting) + QStringLiteral(" 层。"));
  }
  auto parsed = readJson(utf8);
  if (!parsed && !QUtf8StringView(utf8.data(), static_cast<qsizetype>(utf8.size())).isValidUtf8()) {
    // Malformed bytes are replaced, not fatal: read the text again after that.
    parsed = readJson(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toUtf8());
  }
  if (!parsed) {
    throw KernelConfigException::malformedOutbounds(QStringLiteral("JSON 解析失败：未能读取数据，因为它的格式不正确。"));
  }
  Json doc = std::move(*parsed);
  if (!doc.is_array()) throw KernelConfigException::malformedOutbounds(QStringLiteral("顶层不是数组"));
  for (const Json& element : doc) {
    if (!element.is_object()) throw KernelConfigException::malformedOutbounds(QStringLiteral("数组元素不都是 JSON 对象"));
  }
  return doc;
}

Json OutboundCatalog::parseArray(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return parseArray(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

QList<CatalogEntry> OutboundCatalog::entries(const Json& outbounds) {
  QList<qsizetype> kept;
  QStringList names;
  if (outbounds.is_array()) {
    for (std::size_t i = 0; i < outbounds.size(); ++i) {
      const Json& o = outbounds[i];
      if (!o.is_object() || !isNodeType(o)) continue;
      QString name = nonBlankJsonText(o, "name").value_or(QString());
      if (name.isEmpty()) name = nonBlankJsonText(o, "tag").value_or(QString());
      kept.append(static_cast<qsizetype>(i));
      names.append(name);
    }
  }
  const QStringList tags = NodeTagger::assignTags(names);
  QList<CatalogEntry> result;
  result.reserve(kept.size());
  for (qsizetype i = 0; i < kept.size(); ++i) result.append(CatalogEntry{kept[i], tags[i]});
  return result;
}

}  // namespace vantor
