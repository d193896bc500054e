#pragma once

#include <QStringList>
#include <QStringView>

namespace vantor {

// Fixed addresses of the kernel document. Domestic means inside mainland China.
inline constexpr QStringView DomesticUdpResolver = u"udp://223.5.5.5";
inline constexpr QStringView DomesticDohResolver = u"https://223.5.5.5/dns-query";
inline constexpr QStringView SecondDomesticDohResolver = u"https://1.12.12.12/dns-query";
inline constexpr QStringView FallbackDohResolver = u"https://1.1.1.1/dns-query";
// Apple, Alibaba Cloud, Tencent and Microsoft time services.
inline constexpr QStringView NtpServerList = u"time.apple.com,ntp.aliyun.com,ntp.tencent.com,time.windows.com";

// Domain suffix of the push-notification service and the captive-portal page
// its fallback group probes.
inline constexpr QStringView PushServiceDomain = u"push.apple.com";
inline constexpr QStringView PushServiceProbeUrl = u"http://captive.apple.com/hotspot-detect.html";

// Fixed paths of the installed rule sets where the kernel is started by a service.
inline constexpr QStringView WindowsServiceGeoDir = u"C:\\ProgramData\\Vantor\\geo";
inline constexpr QStringView MacosServiceGeoDir = u"/Library/Application Support/Vantor/geo";

// "local", "lan", "home.arpa", "internal", "intranet", "private".
const QStringList& privateNameSuffixes();
// The 29 domain suffixes of an overseas short-video service.
const QStringList& overseasVideoDomains();

}  // namespace vantor
