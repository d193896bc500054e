#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vantor::kernel {

struct UrlTestOptions {
  std::string configPath;
  std::optional<long long> clockOffsetMs;
  std::string only;                 // test just this outbound when not empty
  std::string url;                  // http:// or https://
  int nodeTimeoutMs = 5000;         // per node, dial to first response line
  int totalTimeoutMs = 60000;       // whole run; then the closing line says "timeout": true
  int parallel = 16;
};

// "-urltest": one {"node","delay"[,"reason"]} line per tested outbound as it
// finishes, then {"done":true,"total":n,"timeout":bool}. Returns the exit code;
// a configuration that cannot be read gives 1 with `error` set.
int runUrlTest(const UrlTestOptions& options, const std::function<void(const std::string&)>& emit,
               std::string& error);

// Checks an http(s) URL the way the run will use it.
bool isUsableTestUrl(const std::string& url);

}  // namespace vantor::kernel
