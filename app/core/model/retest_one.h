#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/enum_text.h"

namespace vantor {

// Why a single-node retest gave no value: a full round runs; subscriptions
// are updating; a connect or disconnect is in progress; the node is not part
// of the running connection; single retests are not available; no result
// this time; the node cannot be used at all.
enum class RetestNote { busyAll, busySubscriptions, waitConnection, nextConnection, unsupported, noResult, unusable };

template <>
struct EnumNames<RetestNote> {
  static constexpr std::string_view type = "RetestNote";
  static constexpr std::array<std::string_view, 7> names{
      "busyAll", "busySubscriptions", "waitConnection", "nextConnection", "unsupported", "noResult", "unusable"};
};

// The platform request to retest one node.
struct RetestOneRequest {
  QString tag{};
  bool viaTunnel = false;  // measure through the running tunnel
  std::optional<QByteArray> configJson{};  // the single-node configuration (UTF-8) when not via the tunnel
  std::optional<qint64> clockOffsetMs{};
  bool cellular = false;  // the current network is cellular

  bool operator==(const RetestOneRequest&) const = default;
};

// The platform's answer: ms (negative without a value) and an upper-case
// reason code, empty on success.
struct RetestOneReply {
  int ms = -1;
  QString code{};

  bool operator==(const RetestOneReply&) const = default;

  // The measurement did not happen (as opposed to a node that failed its test).
  bool noResult() const;
  // "RetestOneReply(-1, FAILED)", "RetestOneReply(120)".
  QString toString() const;
};

inline size_t qHash(const RetestOneReply& r, size_t seed = 0) { return qHashMulti(seed, r.ms, r.code); }

}  // namespace vantor
