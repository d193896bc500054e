/*
 * Records each kernel call before passing it to the one CoreCli built in the constructor. Parsing
 * and import take that way every time; the NTP probe does so only while kernelNtp is set, and
 * otherwise goes to the base fake unrecorded.
 */
#include "support/fakes/core_cli_tunnel_platform.h"
#include "support/test_paths.h"

#include <QDir>

namespace vantor::test {

namespace {

QCoro::Task<std::optional<QString>> locate(std::optional<QString> path) { co_return path; }

}  // namespace

QString CoreCliTunnelPlatform::standInKernelPath() { return QDir(vantor::test::testBinDir()).filePath("vantor-core"); }

CoreCliTunnelPlatform::CoreCliTunnelPlatform(Clock& clock, CoreCliLimits limits) : kernelPath(standInKernelPath()) {
  // Reads kernelPath on each call rather than once, so a test can change or clear it after
  // construction.
  m_cli = std::make_unique<CoreCli>([this] { return locate(kernelPath); },
                                    QDir::temp().filePath(QStringLiteral("vantor-core-cli-tests")), clock, limits);
}

QCoro::Task<QString> CoreCliTunnelPlatform::parseSubscription(QString text) {
  kernelCalls << QStringLiteral("parse");
  kernelInputs << text;
  return m_cli->parseSubscription(std::move(text));
}

QCoro::Task<QString> CoreCliTunnelPlatform::importConfigWithWarnings(QString text) {
  kernelCalls << QStringLiteral("import");
  kernelInputs << text;
  return m_cli->importConfigWithWarnings(std::move(text));
}

QCoro::Task<QString> CoreCliTunnelPlatform::ntpProbe(QString servers, std::chrono::milliseconds timeout) {
  if (!kernelNtp) return FakeTunnelPlatform::ntpProbe(std::move(servers), timeout);
  // A probe adds no entry to kernelInputs, so the two lists can differ in length.
  kernelCalls << QStringLiteral("ntp");
  return m_cli->ntpProbe(std::move(servers), timeout);
}

}  // namespace vantor::test
