#pragma once

#include <string>
#include <string_view>

namespace vantor::kernel {

struct ImportOutcome {
  bool ok = false;
  std::string output;  // the JSON answer when ok
  std::string error;   // what went wrong when not ok
};

// "-import-config": a YAML client configuration (a "proxies" list) or a JSON
// configuration with "outbounds" in; {"config": {"outbounds": [...]},
// "warnings": [...]} out. A node that cannot be carried is dropped with a
// warning; only an unreadable document fails. Never throws on bad input.
ImportOutcome importConfigText(std::string_view input);

}  // namespace vantor::kernel
