/*
 * Chooses one node from a list by region and measured latency. decide first reduces the list to
 * candidates, leaving out informational nodes and those that failed their test, then tries
 * measured preferred nodes, untested preferred ones, and finally the rest in the same manner.
 * launchChoose takes that decision but accepts it only when a latency backs it.
 */
#include "core/selection/default_node_selector.h"

#include <vector>

#include "core/selection/default_region_resolver.h"

namespace vantor {

namespace {

// Created on first use and kept until the program exits, which meets the lifetime rule of the
// reference constructor that the default constructor delegates to.
const DefaultRegionResolver& builtInResolver() {
  static const DefaultRegionResolver resolver;
  return resolver;
}

// `node` points into the caller's list, so a candidate is valid only during the decide call that
// made it.
struct Candidate {
  const NodeEntry* node;
  std::optional<QString> region;
  std::optional<int> ms;
};

}  // namespace

const QStringList& DefaultNodeSelector::preferredRegions() {
  static const QStringList regions{QStringLiteral("HK"), QStringLiteral("TW"), QStringLiteral("JP"),
                                   QStringLiteral("US"), QStringLiteral("SG")};
  return regions;
}

DefaultNodeSelector::DefaultNodeSelector() : DefaultNodeSelector(builtInResolver()) {}

// An alias of an empty shared_ptr points at the resolver without owning it, so destroying the
// selector or its copies never deletes it.
DefaultNodeSelector::DefaultNodeSelector(const RegionResolver& regions)
    : m_regions(std::shared_ptr<const RegionResolver>(), &regions) {}

DefaultNodeSelector::DefaultNodeSelector(std::shared_ptr<const RegionResolver> regions)
    : m_regions(std::move(regions)) {}

std::optional<AutoSelection> DefaultNodeSelector::decide(const QList<NodeEntry>& nodes,
                                                         const QMap<QString, int>& latencies) const {
  std::vector<Candidate> entries;
  for (const NodeEntry& node : nodes) {
    if (node.informational()) continue;
    std::optional<int> ms;
    // A missing entry means untested and keeps the node as a candidate with no `ms`; only a
    // recorded value of 0 or less removes it.
    if (const auto it = latencies.constFind(node.tag); it != latencies.cend()) {
      if (*it <= 0) continue;  // failed its test
      ms = *it;
    }
    std::optional<QString> region = m_regions->regionCode(node.tag);
    // The display name is consulted only when the tag names no region, so the tag wins where the
    // two disagree.
    if (!region) region = m_regions->regionCode(node.displayName);
    entries.push_back({&node, std::move(region), ms});
  }
  if (entries.empty()) return std::nullopt;

  const QStringList& preferred = preferredRegions();
  // Region order outranks speed: an HK node at 200 ms is chosen over a JP node at 40 ms. Within a
  // region the strict comparison keeps the earlier node on a tie.
  for (const QString& region : preferred) {
    const Candidate* best = nullptr;
    for (const Candidate& c : entries) {
      if (c.region == region && c.ms && (!best || *c.ms < *best->ms)) best = &c;
    }
    if (best) return AutoSelection{best->node->tag, AutoSelectionReason::preferredFastest, region, best->ms};
  }
  for (const QString& region : preferred) {
    for (const Candidate& c : entries) {
      if (c.region == region && !c.ms) {
        return AutoSelection{c.node->tag, AutoSelectionReason::preferredUntested, region, std::nullopt};
      }
    }
  }

  const Candidate* fastest = nullptr;
  const Candidate* first = nullptr;
  for (const Candidate& c : entries) {
    if (c.region && preferred.contains(*c.region)) continue;
    if (!first) first = &c;
    if (c.ms && (!fastest || *c.ms < *fastest->ms)) fastest = &c;
  }
  if (fastest) return AutoSelection{fastest->node->tag, AutoSelectionReason::fallbackFastest, fastest->region, fastest->ms};
  if (first) return AutoSelection{first->node->tag, AutoSelectionReason::fallbackUntested, first->region, std::nullopt};
  return std::nullopt;
}

std::optional<QString> DefaultNodeSelector::launchChoose(const QList<NodeEntry>& nodes,
                                                         const QMap<QString, int>& latencies) const {
  const auto choice = decide(nodes, latencies);
  // An untested choice is refused even if a measured node exists elsewhere: with HK untested and a
  // KR node at 50 ms, decide picks HK and this returns none.
  if (!choice || !choice->ms) return std::nullopt;
  return choice->tag;
}

}  // namespace vantor
