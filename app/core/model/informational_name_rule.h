#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace vantor {

// Recognises node names that carry information ("剩余流量：12 GB",
// "到期时间：2025-01-31") rather than a server. Stateless; never fails.
class InformationalNameRule final {
 public:
  InformationalNameRule() = delete;

  // Keys longer than this many grapheme clusters are not informational.
  static constexpr int kMaxKeyGraphemes = 24;

  // The trimmed key and value around the first colon (":", "：", "﹕", "︓"),
  // or none when there is no colon or either side is empty.
  static std::optional<std::pair<QString, QString>> split(const QString& name);
  // split gives a pair whose short key holds an informational keyword.
  static bool matches(const QString& name);
  // The lower-cased key holds one of the informational keywords.
  static bool keyIsInformational(const QString& key);
};

}  // namespace vantor
