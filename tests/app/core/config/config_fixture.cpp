/*
 * Supplies the fixed inputs shared by the kernel config tests, with sampleOptions joining the
 * outbounds, tags and user rules into one complete set. The pieces depend on each other: the tags
 * must match the nodes in number and order, and the selected tag must be one of them.
 */
#include "config_fixture.h"

#include <QFile>

#include "core/config/kernel_config_constants.h"
#include "support/test_paths.h"

namespace vantor::test {

// Keys are not in canonical order and nodes are labelled by `tag` or by `name`, so tests that need
// canonical text encode this first.
QString sampleOutboundsJson() {
  return QStringLiteral(
      R"([{"type":"vless","tag":"香港 01","server":"hk.example.net","server_port":443,)"
      R"("uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","tls":{"enabled":true,"server_name":"hk.example.net"}},)"
      R"({"type":"shadowsocks","name":"日本 02","server":"jp.example.net","server_port":8388,)"
      R"("method":"aes-128-gcm","password":"secret-pw","detour":"relay"},)"
      R"({"type":"socks","name":"relay","server":"relay.example.net","server_port":1080,"weight":1.0},)"
      R"({"type":"direct","tag":"direct"}])");
}

// The fourth outbound is of type direct and gets no tag, since it does not count as a node.
QStringList sampleTags() { return {QStringLiteral("香港 01"), QStringLiteral("日本 02"), QStringLiteral("relay")}; }

QList<UserRule> sampleUserRules() {
  using T = UserRuleType;
  using A = UserRuleAction;
  // Order matters: the builder tests look up DNS rules made from this list by index, so adding or
  // moving a direct domain rule shifts them.
  return {
      {QStringLiteral("r1"), QStringLiteral("*.example.org"), A::proxy, T::domainSuffix},
      {QStringLiteral("r2"), QStringLiteral("printer.lan"), A::direct, T::domainSuffix},
      {QStringLiteral("r3"), QStringLiteral("corp.example"), A::direct, T::domainSuffix},
      {QStringLiteral("r4"), QStringLiteral("www.example.com"), A::direct, T::domain},
      {QStringLiteral("r5"), QStringLiteral("lan"), A::direct, T::domainKeyword},
      {QStringLiteral("r6"), QStringLiteral("tracker"), A::reject, T::domainKeyword},
      {QStringLiteral("r7"), QStringLiteral("203.0.113.0/24"), A::reject, T::ipCidr},
      {QStringLiteral("r8"), QStringLiteral("2001:db8::/32"), A::proxy, T::ipCidr},
      {QStringLiteral("r9"), QStringLiteral("8000-9000/22"), A::direct, T::dstPort},
      {QStringLiteral("r10"), QStringLiteral("Game (x64).exe"), A::direct, T::processName},
  };
}

KernelConfigOptions sampleOptions() {
  KernelConfigOptions o;
  o.outboundsJson = sampleOutboundsJson();
  o.selectedTag = QStringLiteral("日本 02");
  o.tags = sampleTags();
  o.fallbackDnsUrl = FallbackDohResolver.toString();
  o.domesticDnsAddress = DomesticUdpResolver.toString();
  o.bypassLan = true;
  o.blockQuic = true;
  o.forceFakeIp = true;
  o.apnsPolicy = ApnsPolicy::omit;
  o.userRules = sampleUserRules();
  o.ntpServer = NtpServerList.toString();
  o.clockOffsetMs = -350;
  o.routingMode = RoutingMode::rule;
  return o;
}

ControlEndpoint sampleController() { return {54321, QStringLiteral("0123456789abcdef0123456789abcdef")}; }

QByteArray readTestData(const QString& relativePath) {
  QFile f(vantor::test::testDataDir() + u'/' + relativePath);
  // An unreadable file gives the same empty array as an empty file, so a caller that needs the
  // data must check for it.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

}  // namespace vantor::test
