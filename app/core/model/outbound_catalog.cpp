/*
 * Reads a JSON array of outbounds and lists the ones that are nodes, each with a unique tag.
 * parseArray builds and checks the tree, and entries picks the nodes from it and has NodeTagger
 * name them. count answers how many nodes there are straight from the text, through a streaming
 * reader that builds no tree. Both routes share isNodeTypeText and the nesting limit, and must
 * change together or the count will drift from the list.
 */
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



bool isNodeTypeText(const QString& text) {
  static const std::array<QStringView, 5> nonNode = {u"direct", u"block", u"dns", u"selector", u"urltest"};
  const QString type = AppleText::trimWhitespacesAndNewlines(text).toLower();
  for (QStringView t : nonNode) {
    if (type == t) return false;
  }
  return true;
}

bool isNodeType(const Json& object) {
  const auto it = object.find("type");
  // A missing or non-text type counts as a node; NodeCounter does the same by leaving m_type
  // empty.
  if (it == object.end() || !it->is_string()) return true;
  return isNodeTypeText(jsonText(*it));
}

// Counts node outbounds as the reader goes: depth 1 is the array, 2 an
// outbound object, whose own "type" member (the last one, as in a tree)
// decides. Fails where parseArray throws.
class NodeCounter final : public nlohmann::json_sax<Json> {
 public:
  qsizetype nodes = 0;

  bool null() override { return scalar(nullptr); }
  bool boolean(bool) override { return scalar(nullptr); }
  bool number_integer(number_integer_t) override { return scalar(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
  bool string(string_t& text) override { return scalar(&text); }
  bool binary(binary_t&) override { return scalar(nullptr); }

  bool start_object(std::size_t) override {
    // The top level must be an array. Returning false from a handler stops the reader, and
    // countNodes then gives none.
    if (m_depth == 0) return false;
    open();
    // open has already raised the depth, so 2 means an outbound has just begun and the state of
    // the previous one must go.
    if (m_depth == 2) {
      m_type.reset();
      m_atType = false;
    }
    return m_depth <= kMaxJsonNesting;
  }
  bool start_array(std::size_t) override {
    // An array directly inside the outer one is not an outbound object. Refusing it also means
    // that depth 2 is always an object.
    if (m_depth == 1) return false;
    open();
    return m_depth <= kMaxJsonNesting;
  }
  bool key(string_t& key) override {
    // Deeper objects may have a "type" of their own, which must not decide for the outbound.
    if (m_depth == 2) m_atType = key == "type";
    return true;
  }
  bool end_object() override {
    if (m_depth == 2 && (!m_type || isNodeTypeText(QString::fromStdString(*m_type)))) ++nodes;
    --m_depth;
    return true;
  }
  bool end_array() override {
    --m_depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  void open() {
    // A "type" whose value is an array or object is no text.
    if (m_depth == 2) take(nullptr);
    // Raised after take, which has to see the depth of the member whose value is opening.
    ++m_depth;
  }
  bool scalar(const string_t* text) {
    // Refuses a bare value at the top level or as an array element.
    if (m_depth <= 1) return false;
    if (m_depth == 2) take(text);
    return true;
  }
  void take(const string_t* text) {
    if (!m_atType) return;
    m_atType = false;
    if (text) {
      m_type = *text;
    } else {
      // Clears an earlier text, so {"type": "direct", "type": 5} counts as a node.
      m_type.reset();
    }
  }

  int m_depth = 0;
  bool m_atType = false;
  std::optional<std::string> m_type;
};

std::optional<qsizetype> countNodes(std::string_view utf8) {
  NodeCounter counter;
  // The last argument makes the reader strict: text after the array is an error.
  if (!Json::sax_parse(utf8.begin(), utf8.end(), &counter, nlohmann::detail::input_format_t::json, true)) {
    return std::nullopt;
  }
  return counter.nodes;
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

std::optional<qsizetype> OutboundCatalog::count(std::string_view utf8) {
  if (const auto n = countNodes(utf8)) return n;
  // In valid UTF-8 the JSON itself is at fault, and a second reading would fail the same way.
  if (QUtf8StringView(utf8.data(), static_cast<qsizetype>(utf8.size())).isValidUtf8()) return std::nullopt;
  // Malformed bytes are replaced, not fatal, as parseArray reads them.
  const QByteArray replaced = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toUtf8();
  return countNodes(std::string_view(replaced.constData(), static_cast<std::size_t>(replaced.size())));
}

QList<CatalogEntry> OutboundCatalog::entries(const Json& outbounds) {
  // Runs parallel to names: the same place in both belongs to one node, which pairs positions with
  // tags below.
  QList<qsizetype> kept;
  QStringList names;
  if (outbounds.is_array()) {
    for (std::size_t i = 0; i < outbounds.size(); ++i) {
      const Json& o = outbounds[i];
      if (!o.is_object() || !isNodeType(o)) continue;
      QString name = nonBlankJsonText(o, "name").value_or(QString());
      // With neither a name nor a tag the text stays empty, and the tagger supplies its default.
      if (name.isEmpty()) name = nonBlankJsonText(o, "tag").value_or(QString());
      kept.append(static_cast<qsizetype>(i));
      names.append(name);
    }
  }
  const QStringList tags = NodeTagger::assignTags(names);
  QList<CatalogEntry> result;
  result.reserve(kept.size());
  // The index is the place in the full array, skipped elements included. For types direct, vless,
  // block, vless with both nodes named "A", the entries are (1, "A") and (3, "A (2)").
  for (qsizetype i = 0; i < kept.size(); ++i) result.append(CatalogEntry{kept[i], tags[i]});
  return result;
}

}  // namespace vantor
