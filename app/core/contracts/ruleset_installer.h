#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace vantor {

// Installs the built-in rule-set files. Event-loop thread only.
class RulesetInstaller {
 public:
  virtual ~RulesetInstaller() = default;

  // The rule-set folder when every file is in place, or none when the client
  // must run without rule sets. Concurrent callers share one run.
  virtual QCoro::Task<std::optional<QString>> ensureInstalled() = 0;
};

}  // namespace vantor
