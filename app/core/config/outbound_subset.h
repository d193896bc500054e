#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/model/outbounds_text.h"

namespace vantor {

// A cut of the outbound list: chosen nodes and what they chain through.
struct OutboundSubset {
  OutboundsText outboundsJson{};  // compact JSON array, members as parsed
  QStringList tags{};       // the node tags among the kept elements, in order

  bool operator==(const OutboundSubset&) const = default;

  // The nodes tagged in `wanted` and every element their "detour" chains
  // reach, in input order. Never fails: unreadable outbounds, a tag count
  // that does not match or a detour to an unknown name give none.
  static std::optional<OutboundSubset> select(const OutboundsText& outboundsJson, const QStringList& tags,
                                              const QSet<QString>& wanted);
};

// The inputs of OutboundSubset::select as one record, for a background job.
struct OutboundSubsetRequest {
  OutboundsText outboundsJson{};
  QStringList tags{};
  QSet<QString> wanted{};
};

std::optional<OutboundSubset> selectOutboundSubset(const OutboundSubsetRequest& request);

}  // namespace vantor
