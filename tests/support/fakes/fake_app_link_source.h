#pragma once

#include <QString>

#include <optional>

#include "core/contracts/app_link_source.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// Launch links for tests: `launchUrl` is handed out once by takeLaunchUrl;
// links opened while running are published on `linkStream`.
class FakeAppLinkSource final : public AppLinkSource {
 public:
  explicit FakeAppLinkSource(Clock* clock = nullptr) { script.timing.clock = clock; }

  Broadcaster<QString> linkStream;
  std::optional<QString> launchUrl;

  struct Script {
    FakeTiming timing;
    ScriptedCall<std::optional<QString>> takeLaunchUrl{&timing};
  };
  Script script;

  Broadcaster<QString>& links() override { return linkStream; }
  QCoro::Task<std::optional<QString>> takeLaunchUrl() override {
    std::optional<QString> url = std::exchange(launchUrl, std::nullopt);
    if (url && url->isEmpty()) url.reset();
    return script.takeLaunchUrl.answerWith({}, std::move(url));
  }
};

}  // namespace vantor::test
