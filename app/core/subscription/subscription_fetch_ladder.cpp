/*
 * Runs a subscription download in up to two passes under different client identities and picks one
 * result. The first pass returns at once if it yields connectable nodes that do not look like a
 * notice. Otherwise its result or its failure is kept, together with usage and profile, while the
 * second pass runs. The second result replaces the first only with more connectable nodes, or when
 * the first pass failed. Cancellation and staleness are checked after each download and again
 * between the passes.
 */
#include "core/subscription/subscription_fetch_ladder.h"

#include "base/async/run_heavy.h"
#include "core/model/enum_text.h"

namespace vantor {
namespace {

const QString kLadderLogTag = QStringLiteral("subscription");

// The length of this list is the measure by which the two passes are compared, so informational
// entries must stay out of it.
QStringList connectableNames(const ParsedSubscription& parsed) {
  QStringList names;
  for (const NodeEntry& node : parsed.nodes) {
    if (!node.informational()) names << node.displayName;
  }
  return names;
}

QString ladderLead(int position) { return QStringLiteral("第 %1 份订阅：").arg(position); }

}  // namespace

// Lists failures that depend on what the server sent back, which another identity may change. Any
// code not listed, cancelled among them, ends the refresh with the original failure.
bool SubscriptionFetchLadder::shouldRetryWithLegacy(FailureCode code) {
  switch (code) {
    case FailureCode::fetchEmpty:
    case FailureCode::fetchBlockedByFirewall:
    case FailureCode::fetchTooLarge:
    case FailureCode::unknownSubscriptionFormat:
    case FailureCode::noNodes:
    case FailureCode::kernelParseFailed:
    case FailureCode::kernelPanic:
    case FailureCode::kernelOutputCorrupt:
    case FailureCode::kernelOutputShape:
    case FailureCode::malformedOutbounds:
      return true;
    default:
      return false;
  }
}

bool SubscriptionFetchLadder::looksLikeClientNotice(const QStringList& names) {
  // Longer lists are taken as real ones: "HK Version 2" among four names makes a notice, among
  // five it does not.
  if (names.isEmpty() || names.size() > 4) return false;
  static const QStringList kWords{"更新",   "升级",   "下载",     "客户端",  "版本",    "访问",
                                  "官网",   "网址",   "请使用",   "不支持",  "update",  "upgrade",
                                  "download", "version", "client", "visit",  "unsupported"};
  for (const QString& name : names) {
    const QString lower = name.toLower();
    for (const QString& word : kWords) {
      if (lower.contains(word)) return true;
    }
  }
  return false;
}

// A coroutine outlives the caller's full expression once it suspends, so the URL, token and
// callbacks are taken by value and live in its frame.
QCoro::Task<std::optional<FetchAndParseResult>> SubscriptionFetchLadder::fetchAndParse(
    SubscriptionFetcher* fetcher, SubscriptionParser* parser, DiagnosticLog* log, QString url, CancelToken cancel,
    std::function<void()> checkCancelled, int position, std::function<bool()> stillCurrent) {
  // Primary pass.
  std::optional<FetchAndParseResult> primary;
  qsizetype primaryConnectable = 0;
  FailurePtr primaryFailure;
  std::optional<SubscriptionUserInfo> primaryUsage;
  std::optional<SubscriptionProfile> primaryProfile;
  {
    // Declared outside the try block so that the handler can tell a failed download (still empty)
    // from a failed parse (filled).
    std::optional<FetchedSubscription> fetched;
    try {
      fetched = co_await fetcher->fetch(url, cancel, FetchIdentity::primary);
      checkCancelled();
      if (!stillCurrent()) co_return std::nullopt;
      ParsedSubscription parsed = co_await parser->parse(fetched->body);
      // Reading a name against the informational rules costs about as much as
      // reading three hundred characters of text: a long list is read off the loop.
      constexpr qint64 kNameRuleCost = 300;
      const QStringList names = co_await runHeavy(&connectableNames, parsed, parsed.nodes.size() * kNameRuleCost);
      const bool notice = looksLikeClientNotice(names);
      if (!names.isEmpty() && !notice) co_return FetchAndParseResult{std::move(*fetched), std::move(parsed)};
      primaryConnectable = names.size();
      // Usage and profile are copied before the next step moves the download away.
      primaryUsage = fetched->userInfo;
      primaryProfile = fetched->profile;
      primary = FetchAndParseResult{std::move(*fetched), std::move(parsed)};
      log->info(kLadderLogTag, ladderLead(position) + (notice ? QStringLiteral("主标识拉回的像是面板公告，改用旧标识重试")
                                               : QStringLiteral("主标识拉回的内容没有可连线路，改用旧标识重试")));
    } catch (const VantorFailure& e) {
      if (!shouldRetryWithLegacy(e.code())) throw;
      // The caught exception ends with this handler, so a clone is kept to be raised later. The
      // second download cannot start here either, because co_await is not allowed inside a
      // handler.
      primaryFailure = e.clone();
      if (fetched) {
        primaryUsage = fetched->userInfo;
        primaryProfile = fetched->profile;
      } else if (const auto* f = dynamic_cast<const SubscriptionFetchException*>(&e)) {
        // When the download itself failed, the exception may still bring the usage and profile.
        primaryUsage = f->userInfo();
        primaryProfile = f->profile();
      }
      log->info(kLadderLogTag, ladderLead(position) + QStringLiteral("主标识拉回的内容用不了（") + enumName(e.code()) +
                          QStringLiteral("），改用旧标识重试"));
    }
  }

  checkCancelled();
  if (!stillCurrent()) co_return std::nullopt;

  // Legacy pass.
  std::optional<FetchAndParseResult> legacy;
  try {
    FetchedSubscription fetched = co_await fetcher->fetch(url, cancel, FetchIdentity::legacy);
    checkCancelled();
    if (!stillCurrent()) co_return std::nullopt;
    ParsedSubscription parsed = co_await parser->parse(fetched.body);
    legacy = FetchAndParseResult{std::move(fetched), std::move(parsed)};
  } catch (const VantorFailure& e) {
    // Without this line a cancelled second pass would be mistaken for a failed one, and the first
    // result would be returned.
    if (e.code() == FailureCode::cancelled) throw;
    if (!primary) {
      log->info(kLadderLogTag, ladderLead(position) + QStringLiteral("旧标识也失败（") + enumName(e.code()) +
                          QStringLiteral("），报主标识那次的错"));
      // The first pass leaves either a result or a failure behind, so the pointer is set whenever
      // there is no primary result.
      primaryFailure->raise();
    }
    log->info(kLadderLogTag, ladderLead(position) + QStringLiteral("旧标识也没拿到（") + enumName(e.code()) +
                        QStringLiteral("），沿用主标识的结果"));
  }
  if (!legacy) co_return primary;

  // A tie keeps the primary result, even at 0 against 0. If the first pass failed there is nothing
  // to compare, and the legacy result is taken whatever its count.
  if (primary && primaryConnectable >= connectableNames(legacy->parsed).size()) {
    log->info(kLadderLogTag, ladderLead(position) + QStringLiteral("旧标识拉回的可连线路不比主标识多，沿用主标识的结果"));
    co_return primary;
  }
  // What the first response said about usage and profile wins over the legacy response; a missing
  // value leaves the legacy one in place.
  if (primaryUsage) legacy->fetched.userInfo = primaryUsage;
  if (primaryProfile) legacy->fetched.profile = primaryProfile;
  co_return legacy;
}

}  // namespace vantor
