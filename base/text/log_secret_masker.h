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
// - both kinds of link also when percent-encoded once or twice;
// - "Bearer <token>" and the credentials of an Authorization header;
// - the values of the members "secret", "password" (any word before it),
//   "uuid", "private_key", "pre_shared_key", "psk", "auth_str", "auth",
//   "pass", "token" (also with "-") and a quoted "id", in JSON (nested in
//   JSON strings at any depth), in single quotes, in YAML, as key=value and
//   as a command line's switch (--password x); after a colon the value may
//   stand on the next line.
// Hidden parts become "〈已隐去〉". Stateless, any thread; masking a masked
// text changes nothing. The one copy of these rules, shared by the
// application module's log and the host's diagnostics.
class LogSecretMasker {
 public:
  static QString mask(const QString& text);
  // The masked start of a text that will be cut at `maxUnits`: only the line
  // holding the cut (at most 65,536 units past it) and those before it are
  // masked, that line whole, so a link or value cut in its middle is hidden
  // as it would be whole. `cut` tells whether text was left out.
  static QString maskHead(const QString& text, qsizetype maxUnits, bool* cut);
  // The masked end of a text that is cut to its last `maxUnits` units: the
  // masking also sees up to 65,536 units above the cut, from a line's start,
  // so a key there (a YAML block's, a value on the next line) still hides its
  // value below the cut. The cut's line keeps about as many units as it had.
  static QString maskTail(const QString& text, qsizetype maxUnits);
  // The same for UTF-8 text; malformed bytes come back replaced.
  static std::string mask(std::string_view text);
};

}  // namespace vantor
