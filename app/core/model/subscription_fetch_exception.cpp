/*
 * Ties each kind of download failure to its failure code and lets the exception be copied and
 * rethrown through its base class. The constructor derives the base's code from the kind, so the
 * two cannot disagree.
 */
#include "core/model/subscription_fetch_exception.h"

namespace vantor {

FailureCode fetchFailureCode(FetchFailureKind kind) {
  switch (kind) {
    case FetchFailureKind::badUrl: return FailureCode::fetchBadUrl;
    case FetchFailureKind::httpStatus: return FailureCode::fetchHttpStatus;
    case FetchFailureKind::empty: return FailureCode::fetchEmpty;
    case FetchFailureKind::offline: return FailureCode::fetchOffline;
    case FetchFailureKind::timedOut: return FailureCode::fetchTimedOut;
    case FetchFailureKind::cannotFindHost: return FailureCode::fetchCannotFindHost;
    case FetchFailureKind::insecureHttp: return FailureCode::fetchInsecureHttp;
    case FetchFailureKind::blockedByFirewall: return FailureCode::fetchBlockedByFirewall;
    case FetchFailureKind::tooLarge: return FailureCode::fetchTooLarge;
    case FetchFailureKind::transport: return FailureCode::fetchTransport;
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind lacks a case.
  return FailureCode::fetchTransport;
}

SubscriptionFetchException::SubscriptionFetchException(FetchFailureKind kind, QString message,
                                                       std::optional<int> statusCode,
                                                       std::optional<SubscriptionUserInfo> userInfo,
                                                       std::optional<SubscriptionProfile> profile)
    : VantorFailure(fetchFailureCode(kind), std::move(message)),
      m_kind(kind),
      m_statusCode(statusCode),
      m_userInfo(std::move(userInfo)),
      m_profile(std::move(profile)) {}

// Copies the full type, so status code, usage and profile survive behind the base pointer.
FailurePtr SubscriptionFetchException::clone() const { return std::make_shared<SubscriptionFetchException>(*this); }

// Throwing from the override keeps the static type, so handlers for SubscriptionFetchException
// match.
void SubscriptionFetchException::raise() const { throw *this; }

}  // namespace vantor
