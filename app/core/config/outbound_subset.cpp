/*
 * Cuts an outbound list down to the wanted nodes and whatever they chain through. It maps names to
 * positions, follows "detour" links from the wanted nodes, then writes the marked elements in
 * input order.
 */
#include "core/config/outbound_subset.h"

#include <QHash>

#include <nlohmann/json.hpp>

#include "core/model/apple_text.h"
#include "core/model/json_text.h"
#include "core/model/outbound_catalog.h"

namespace vantor {

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

std::optional<OutboundSubset> OutboundSubset::select(const OutboundsText& outboundsJson, const QStringList& tags,
                                                     const QSet<QString>& wanted) {
  Json list;
  try {
    const QByteArray text = outboundsJson.toUtf8();
    list = OutboundCatalog::parseArray(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
  } catch (...) {
    return std::nullopt;
  }
  const QList<CatalogEntry> entries = OutboundCatalog::entries(list);
  // Tags belong to entries by position, so unequal counts leave no reliable pairing.
  if (entries.size() != tags.size()) return std::nullopt;

  QHash<QString, qsizetype> byName;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto name = nonBlankJsonText(list[i], "name");
    if (!name) name = nonBlankJsonText(list[i], "tag");
    // The first element with a name wins; later duplicates cannot be reached through a detour.
    if (name && !byName.contains(*name)) byName.insert(*name, static_cast<qsizetype>(i));
  }
  QHash<qsizetype, QString> tagAt;
  QList<qsizetype> work;
  for (qsizetype j = 0; j < entries.size(); ++j) {
    // An entry's index is its position in the whole list, which can differ from j.
    tagAt.insert(entries[j].index, tags[j]);
    if (wanted.contains(tags[j])) work.append(entries[j].index);
  }

  QList<bool> visited(static_cast<qsizetype>(list.size()), false);
  while (!work.isEmpty()) {
    const qsizetype at = work.takeLast();
    // Also ends cycles: with A through B and B through A, the second visit to A stops here.
    if (visited[at]) continue;
    visited[at] = true;
    if (const auto detour = nonBlankJsonText(list[static_cast<std::size_t>(at)], "detour")) {
      const auto found = byName.constFind(*detour);
      if (found == byName.cend()) return std::nullopt;
      work.append(*found);
    }
  }

  Json kept = Json::array();
  OutboundSubset subset;
  for (qsizetype i = 0; i < visited.size(); ++i) {
    if (!visited[i]) continue;
    kept.push_back(list[static_cast<std::size_t>(i)]);
    // An element reached by a detour may have no tag of its own here; it is kept in the JSON only.
    if (const auto tag = tagAt.constFind(i); tag != tagAt.cend()) subset.tags.append(*tag);
  }
  const std::string text = kept.dump(-1, ' ', false, Json::error_handler_t::replace);
  subset.outboundsJson = OutboundsText::fromUtf8(QByteArray::fromStdString(text));
  return subset;
}

std::optional<OutboundSubset> selectOutboundSubset(const OutboundSubsetRequest& request) {
  return OutboundSubset::select(request.outboundsJson, request.tags, request.wanted);
}

}  // namespace vantor
