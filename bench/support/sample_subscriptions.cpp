/*
 * Builds a subscriptions snapshot of the requested shape in memory, with ids and names that follow
 * from the loop counters, so equal shapes give equal snapshots.
 */
#include "sample_subscriptions.h"

namespace vantor::bench {

namespace {
const char* const kSampleRegions[] = {"🇭🇰 香港", "🇯🇵 东京", "🇸🇬 新加坡", "🇺🇸 洛杉矶", "台湾"};
}

SubscriptionsSnapshot sampleSubscriptions(const SampleSubscriptionsShape& shape) {
  SubscriptionsSnapshot s;
  for (int sub = 0; sub < shape.subscriptions; ++sub) {
    SubscriptionSource src;
    src.id = QStringLiteral("SUB-%1").arg(sub);
    src.url = QStringLiteral("https://sub.example.com/%1").arg(sub);
    if (shape.infoNodeFirst) {
      src.nodes.append(NodeEntry{QStringLiteral("info-%1").arg(sub), QStringLiteral("剩余流量：%1 GB").arg(sub), {}});
    }
    for (int n = 0; n < shape.nodesEach; ++n) {
      // For sub 2 and n 7 the id is "n2-7" and the name takes region 7 % 5 = 2, then " 7" and the
      // suffix. The 5 must match the length of kSampleRegions.
      src.nodes.append(NodeEntry{
          QStringLiteral("n%1-%2").arg(sub).arg(n),
          QStringLiteral("%1 %2").arg(QString::fromUtf8(kSampleRegions[n % 5])).arg(n) + shape.nameSuffix,
          shape.shareLinks ? QStringLiteral("vless://node-%1-%2@example.com:443").arg(sub).arg(n) : QString()});
    }
    src.outboundsJson = QStringLiteral("[]");
    // The merged list repeats every source's nodes in source order: the default shape gives 20 *
    // 500 = 10000, or 10020 with the info nodes.
    s.merged.nodes.append(src.nodes);
    s.sources.append(src);
  }
  s.merged.outboundsJson = QStringLiteral("[{}]");
  s.selectedTag = shape.selectedTag;
  return s;
}

}  // namespace vantor::bench
