#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace vantor {

// Hides the secrets that must never reach a log file, keeping what helps a
// diagnosis (scheme, host, port, a share link's name):
// - web addresses (http, https, ws, wss): user info, path, query and fragment;
// - any other "scheme://" link (share links such as vmess://, ss://,
//   trojan://, import links): everything after "://" but a "#name";
// - "Bearer <token>";
// - the values of the members "secret", "password", "uuid", "private_key",
//   "pre_shared_key", "psk", "auth_str" and "token" (also with "-"), in
//   JSON, in single quotes and in YAML.
// Hidden parts become "〈已隐去〉". Stateless, any thread; masking a masked
// text changes nothing. The one copy of these rules, shared by the
// application module's log and the host's diagnostics.
class LogSecretMasker {
 public:
  static QString mask(const QString& text);
  // The same for UTF-8 text; malformed bytes come back replaced.
  static std::string mask(std::string_view text);
};

}  // namespace vantor
