/*
 * Sets the default answers of the fake platform and gives its probe a cancellation check, by
 * wrapping the scripted answer in a coroutine that looks at the token once the answer has come.
 */
#include "support/fakes/fake_tunnel_platform.h"

namespace vantor::test {

namespace {

QCoro::Task<std::optional<PhysicalProbeResult>> unlessCancelled(QCoro::Task<std::optional<PhysicalProbeResult>> inner,
                                                                CancelToken cancel) {
  std::optional<PhysicalProbeResult> result = co_await std::move(inner);
  // Read after the wait: cancelling does not shorten it, and a scripted failure is thrown above
  // before the token counts.
  if (cancel.isCancelled()) co_return std::nullopt;
  co_return result;
}

}  // namespace

FakeTunnelPlatform::FakeTunnelPlatform(Clock* clock) {
  script.timing.clock = clock;
  script.appInfo.setFallback(AppInfo{QStringLiteral("0.1.0"), QString(), QString(), QStringLiteral("fake")});
}

QCoro::Task<std::optional<PhysicalProbeResult>> FakeTunnelPlatform::physicalProbe(PhysicalProbeRequest request,
                                                                                  CancelToken cancel) {
  probeTokens.append(cancel);
  return unlessCancelled(script.physicalProbe.answer(std::move(request)), cancel);
}

}  // namespace vantor::test
