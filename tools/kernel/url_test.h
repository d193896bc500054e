#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net.h"
#include "outbound.h"

namespace vantor::kernel {

// One outbound of a dialling chain: direct, SOCKS5 or HTTP CONNECT.
struct Hop {
  std::string type;
  std::string server;
  uint16_t port = 0;
  std::string username;
  std::string password;
};

struct NodeJob {
  std::string name;
  std::vector<Hop> chain;  // the node first, then its detours
  std::string problem;     // set when the node cannot be dialled at all
};

// The chain of the outbound `name` (by name) and its detours.
NodeJob nodeChain(const std::string& name, const std::map<std::string, const Json*>& byName);
// A byte pipe to host:port through the chain (the last hop is dialled first).
bool dialThrough(const std::vector<Hop>& chain, const std::string& host, uint16_t port, Deadline deadline, Socket& out,
                 std::string& err);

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
