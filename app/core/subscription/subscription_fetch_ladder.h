#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "base/async/cancel_token.h"
#include "core/contracts/subscription_fetcher.h"
#include "core/contracts/subscription_parser.h"
#include "core/diag/diagnostic_log.h"
#include "core/model/fetched_subscription.h"
#include "core/model/parsed_subscription.h"
#include "core/model/vantor_failure.h"

namespace vantor {

// A downloaded subscription and what the parser made of it.
struct FetchAndParseResult {
  FetchedSubscription fetched;
  ParsedSubscription parsed;

  bool operator==(const FetchAndParseResult&) const = default;
};

// When and how a download is retried with the legacy user agent: some panels
// answer an agent they do not know with an empty list, a web page or a few
// pseudo-nodes telling the user to update their client.
class SubscriptionFetchLadder final {
 public:
  SubscriptionFetchLadder() = delete;

  // The failure codes that a legacy retry may cure.
  static bool shouldRetryWithLegacy(FailureCode code);
  // One to four names, one of which asks the user to update, download or visit something.
  static bool looksLikeClientNotice(const QStringList& names);

  // Downloads and parses the `position`-th subscription (counted from 1) of a
  // refresh: the primary agent first, then the legacy one when the primary
  // result is unusable, keeping whichever gives more connectable nodes.
  // After every download `checkCancelled` runs (it throws to stop) and then
  // `stillCurrent`: false ends with none, as it does before the legacy pass.
  // Fails with the failure that decides the outcome. The fetcher, parser and
  // log must outlive the call. Logs under "subscription" at level info.
  static QCoro::Task<std::optional<FetchAndParseResult>> fetchAndParse(
      SubscriptionFetcher* fetcher, SubscriptionParser* parser, DiagnosticLog* log, QString url, CancelToken cancel,
      std::function<void()> checkCancelled, int position, std::function<bool()> stillCurrent);
};

}  // namespace vantor
