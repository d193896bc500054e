#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "core/contracts/node_selector.h"
#include "core/contracts/region_resolver.h"

namespace vantor {

// Prefers five regions in a fixed order and, within a region, the lowest
// latency; a measured node of a preferred region beats an untested one, and an
// untested one beats any node elsewhere. Stateless; event-loop thread or any.
class DefaultNodeSelector final : public NodeSelector {
 public:
  // "HK", "TW", "JP", "US", "SG": the order in which regions are preferred.
  static const QStringList& preferredRegions();

  // Places nodes with the built-in DefaultRegionResolver.
  DefaultNodeSelector();
  // `regions` must outlive the selector.
  explicit DefaultNodeSelector(const RegionResolver& regions);
  // Holds `regions`: a copy of the selector may then outlive its maker, on a worker.
  explicit DefaultNodeSelector(std::shared_ptr<const RegionResolver> regions);

  std::optional<AutoSelection> decide(const QList<NodeEntry>& nodes,
                                      const QMap<QString, int>& latencies) const override;
  std::optional<QString> launchChoose(const QList<NodeEntry>& nodes,
                                      const QMap<QString, int>& latencies) const override;

 private:
  std::shared_ptr<const RegionResolver> m_regions;  // owned, or not (an alias of a reference)
};

}  // namespace vantor
