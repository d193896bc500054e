#pragma once

#include "core/contracts/ruleset_installer.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// Answers ensureInstalled from its script; by default with no folder.
class FakeRulesetInstaller final : public RulesetInstaller {
 public:
  ScriptedCall<std::optional<QString>> ensure{};

  QCoro::Task<std::optional<QString>> ensureInstalled() override { return ensure.answer(); }
};

}  // namespace vantor::test
