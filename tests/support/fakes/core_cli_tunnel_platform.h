#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "platform/desktop/core_cli.h"
#include "support/fakes/fake_tunnel_platform.h"

namespace vantor::test {

// A fake tunnel platform whose subscription parsing and configuration import
// (and, with `kernelNtp`, the NTP probe) run the real kernel executable
// through CoreCli; everything else is the fake.
// The kernel is the stand-in built beside the tests unless `kernelPath` says
// otherwise (none: no kernel installed). Knobs for the stand-in go through the
// process environment, which each kernel run inherits.
class CoreCliTunnelPlatform final : public FakeTunnelPlatform {
 public:
  explicit CoreCliTunnelPlatform(Clock& clock, CoreCliLimits limits = {});

  std::optional<QString> kernelPath;
  bool kernelNtp = false;
  // One entry per kernel call, in order: "parse", "import" or "ntp".
  QStringList kernelCalls;
  QStringList kernelInputs;

  QCoro::Task<QString> parseSubscription(QString text) override;
  QCoro::Task<QString> importConfigWithWarnings(QString text) override;
  QCoro::Task<QString> ntpProbe(QString servers, std::chrono::milliseconds timeout) override;

  static QString standInKernelPath();

 private:
  std::unique_ptr<CoreCli> m_cli;
};

}  // namespace vantor::test
