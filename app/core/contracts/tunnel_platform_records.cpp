/*
 * Supplies the fixed capability record of the Windows platform and reads the redirect host out of
 * a captive-portal reply.
 */
#include "core/contracts/tunnel_platform_records.h"

#include <QUrl>

#include "core/model/apple_text.h"

namespace vantor {

TunnelCapabilities TunnelCapabilities::windows() {
  TunnelCapabilities c;
  c.platformKind = PlatformKind::windows;
  c.hotReload = false;
  c.preconnectUrlTests = true;
  c.connectedUrlTests = true;
  c.unusedFlag5 = true;
  c.ntpTime = true;
  c.unusedFlag7 = false;
  c.methods = {TunnelMethod::tun, TunnelMethod::quick};
  c.clockOffsetInConfig = true;
  c.unusedFlag10 = false;
  c.restoreConfig = false;
  c.unusedFlag12 = false;
  c.physicalProbeSupport = PhysicalProbeSupport::always;
  c.singleConnectedUrlTest = true;
  c.singleRetest = true;
  c.retestViaTunnel = false;
  return c;
}

std::optional<QString> CaptiveHttpReply::redirectHost() const {
  if (!location) return std::nullopt;
  const QUrl url(AppleText::trimWhitespacesAndNewlines(*location), QUrl::StrictMode);
  if (!url.isValid() || url.authority().isEmpty()) return std::nullopt;
  const QString host = url.host(QUrl::FullyDecoded);
  if (host.isEmpty()) return std::nullopt;
  return host.toLower();
}

}  // namespace vantor
