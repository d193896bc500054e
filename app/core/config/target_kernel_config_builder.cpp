/*
 * Turns one set of options into the kernel document for a given purpose and target.
 * effectiveOptions() decides what the base builder sees, and addTargetMembers() then edits the
 * finished base document. Text output tries the base builder's splicing path first and otherwise
 * encodes the full object; both paths use the same options and the same edits, so a change to
 * either function reaches both.
 */
#include "core/config/target_kernel_config_builder.h"

#include <nlohmann/json.hpp>

#include "core/config/config_argument_error.h"
#include "core/config/kernel_config_constants.h"
#include "core/diag/diagnostic_log.h"
#include "core/model/apple_text.h"
#include "core/model/canonical_json.h"

namespace vantor {

namespace {

using Json = nlohmann::ordered_json;

std::string targetUtf8(QStringView text) { return text.toString().toStdString(); }

// Needed for windowsQuick alone, the one target that writes the controller into the document. The
// null check comes first because the later checks dereference it; ports 0 and 65536 are both
// refused.
void checkController(const std::optional<ControlEndpoint>& controller) {
  if (!controller) throw ConfigArgumentError(QStringLiteral("controller"), QStringLiteral("Must not be null"));
  if (controller->port < 1 || controller->port > 65535) {
    throw ConfigArgumentError(QStringLiteral("controller.port"),
                              QString::number(controller->port) + QStringLiteral(" is not in the range 1..65535"));
  }
  if (controller->secret.isEmpty()) {
    throw ConfigArgumentError(QStringLiteral("controller.secret"), QStringLiteral("控制面密钥不能为空 (value \"\")"));
  }
}

// The "cn" server with the domestic DoH resolvers added to its addresses.
Json withDohFallbacks(const Json& server) {
  Json copy = server;
  std::vector<std::string> addresses;
  // Keeps the first occurrence, so a resolver the server already lists stays in its place and is
  // not added twice.
  const auto add = [&addresses](const std::string& a) {
    if (std::find(addresses.begin(), addresses.end(), a) == addresses.end()) addresses.push_back(a);
  };
  // Trimming serves the test only; an address that passes is stored with its spaces as given.
  const auto isBlank = [](const std::string& s) {
    return AppleText::trimWhitespacesAndNewlines(QString::fromStdString(s)).isEmpty();
  };
  if (const auto it = server.find("addresses"); it != server.end() && it->is_array()) {
    for (const Json& a : *it) {
      if (a.is_string() && !isBlank(a.get_ref<const std::string&>())) add(a.get<std::string>());
    }
  }
  if (const auto it = server.find("address"); it != server.end() && it->is_string() &&
                                              !isBlank(it->get_ref<const std::string&>())) {
    add(it->get<std::string>());
  }
  // A server without a usable address is returned unchanged, so the DoH resolvers only ever back
  // up an existing address.
  if (addresses.empty()) return copy;
  add(targetUtf8(DomesticDohResolver));
  add(targetUtf8(SecondDomesticDohResolver));
  copy["address"] = addresses.front();
  copy["addresses"] = addresses;
  return copy;
}

}  // namespace

QByteArray TargetKernelConfigBuilder::buildUtf8(const KernelConfigOptions& options,
                                                const std::optional<ControlEndpoint>& controller,
                                                KernelConfigPurpose purpose, KernelConfigTarget target,
                                                QStringList* notes) const {
  // Splice the outbound text in rather than parse and encode every outbound
  // again (stored outbounds are mostly canonical already).
  std::optional<QByteArray> text =
      m_base.buildText(effectiveOptions(options, purpose, target), notes,
                       [&](Json& document) { addTargetMembers(document, controller, purpose, target); });
  // No text means the splice was not possible, and the whole document is built and encoded
  // instead.
  if (text) return std::move(*text);
  return QByteArray::fromStdString(canonicalJsonEncode(buildObject(options, controller, purpose, target, notes)));
}

QString TargetKernelConfigBuilder::build(const KernelConfigOptions& options,
                                         const std::optional<ControlEndpoint>& controller,
                                         KernelConfigPurpose purpose, KernelConfigTarget target) const {
  return QString::fromUtf8(buildUtf8(options, controller, purpose, target));
}

KernelConfigDocument TargetKernelConfigBuilder::buildDocument(const KernelConfigOptions& options,
                                                              const std::optional<ControlEndpoint>& controller,
                                                              KernelConfigPurpose purpose,
                                                              KernelConfigTarget target) const {
  KernelConfigDocument out;
  out.text = QString::fromUtf8(buildUtf8(options, controller, purpose, target, &out.notes));
  return out;
}

Json TargetKernelConfigBuilder::buildObject(const KernelConfigOptions& options,
                                            const std::optional<ControlEndpoint>& controller,
                                            KernelConfigPurpose purpose, KernelConfigTarget target,
                                            QStringList* notes) const {
  Json document = m_base.buildObject(effectiveOptions(options, purpose, target), notes);
  // Has to follow the base build: hardenDirectDns() only edits a "dns" object that is already
  // there.
  addTargetMembers(document, controller, purpose, target);
  return document;
}

void TargetKernelConfigBuilder::addTargetMembers(Json& document, const std::optional<ControlEndpoint>& controller,
                                                 KernelConfigPurpose purpose, KernelConfigTarget target) {
  // A test document stays as the base builder made it, so a missing controller is no error for
  // this purpose.
  if (purpose == KernelConfigPurpose::urlTest) return;
  switch (target) {
    case KernelConfigTarget::android:
      break;
    case KernelConfigTarget::windowsTun:
      // Assigns the whole member, so anything the base document held under "tun" is replaced.
      document["tun"] = Json{{"dns_guard", false}};
      hardenDirectDns(document);
      break;
    case KernelConfigTarget::windowsQuick:
      checkController(controller);
      document["external_controller"] = controller->address().toStdString();
      document["secret"] = controller->secret.toStdString();
      // Passing false leaves "no_system_dns" as the base set it and adds the system resolver as a
      // last resort.
      hardenDirectDns(document, false);
      break;
    case KernelConfigTarget::macos:
      hardenDirectDns(document);
      break;
  }
}

KernelConfigOptions TargetKernelConfigBuilder::effectiveOptions(const KernelConfigOptions& options,
                                                                KernelConfigPurpose purpose,
                                                                KernelConfigTarget target) {
  // Starts from defaults rather than a copy, so an option not carried over below has no effect. A
  // new field in KernelConfigOptions must be added here to reach the base builder.
  KernelConfigOptions out;
  out.outboundsJson = options.outboundsJson;
  out.tags = options.tags;
  out.bypassLan = options.bypassLan;
  out.fallbackDnsUrl = FallbackDohResolver.toString();
  out.domesticDnsAddress = DomesticUdpResolver.toString();
  out.blockQuic = true;
  out.forceFakeIp = true;
  out.ntpServer = NtpServerList.toString();

  // Returns before the selected tag, rule-set directory, user rules and clock offset are set;
  // those keep their defaults in a test document.
  if (purpose == KernelConfigPurpose::urlTest) {
    out.routingMode = target == KernelConfigTarget::android ? options.routingMode : RoutingMode::rule;
    out.apnsPolicy = target == KernelConfigTarget::macos ? ApnsPolicy::throughProxyThenDirect : ApnsPolicy::omit;
    return out;
  }

  out.selectedTag = options.selectedTag;
  switch (target) {
    case KernelConfigTarget::android:
      out.geoDir = options.geoDir;
      for (const UserRule& r : options.userRules) {
        // Rules that match a process name are dropped for this target; the others keep their
        // order.
        if (r.type != UserRuleType::processName) out.userRules.append(r);
      }
      out.routingMode = options.routingMode;
      out.apnsPolicy = ApnsPolicy::omit;
      break;
    case KernelConfigTarget::windowsTun:
    case KernelConfigTarget::windowsQuick:
    case KernelConfigTarget::macos:
      // windowsTun and macos ignore the caller's directory and use the fixed service path;
      // windowsQuick uses the caller's.
      out.geoDir = target == KernelConfigTarget::windowsTun ? WindowsServiceGeoDir.toString()
                   : target == KernelConfigTarget::macos    ? MacosServiceGeoDir.toString()
                                                            : options.geoDir;
      out.userRules = options.userRules;
      out.clockOffsetMs = options.clockOffsetMs;
      // The document is always built in rule mode here, and the mode the caller chose travels
      // separately in modeInConfig.
      out.routingMode = RoutingMode::rule;
      out.modeInConfig = options.routingMode;
      out.apnsPolicy = target == KernelConfigTarget::macos ? ApnsPolicy::throughProxyThenDirect : ApnsPolicy::omit;
      break;
  }
  return out;
}

void TargetKernelConfigBuilder::hardenDirectDns(Json& document, bool disableSystemFallback) {
  const auto dnsIt = document.find("dns");
  if (dnsIt == document.end() || !dnsIt->is_object()) return;
  Json& dns = *dnsIt;
  if (disableSystemFallback) dns["no_system_dns"] = true;
  Json nameservers = Json::array({targetUtf8(DomesticUdpResolver), targetUtf8(DomesticDohResolver), targetUtf8(SecondDomesticDohResolver)});
  // With the fallback disabled the list has three resolvers; otherwise "system" follows as the
  // fourth.
  if (!disableSystemFallback) nameservers.push_back("system");
  dns["proxy_server_nameserver"] = std::move(nameservers);

  // Looked up only after the members above are added: ordered_json stores members in a vector, and
  // an insertion may invalidate iterators into `dns`.
  const auto serversIt = dns.find("servers");
  if (serversIt == dns.end() || !serversIt->is_array()) return;
  Json servers = Json::array();
  for (const Json& server : *serversIt) {
    // The checks run in this order because operator[] on a const object requires the key to exist.
    // Other servers are copied unchanged and in place.
    const bool isCn = server.is_object() && server.contains("tag") && server["tag"] == "cn";
    servers.push_back(isCn ? withDohFallbacks(server) : server);
  }
  *serversIt = std::move(servers);
}

void TargetKernelConfigBuilder::logNotes(DiagnosticLog& log, const QStringList& notes) {
  for (const QString& note : notes) log.warn(QStringLiteral("engine"), note);
}

}  // namespace vantor
