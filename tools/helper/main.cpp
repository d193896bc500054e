// vantorhelper: a stand-in for the helper service. Listens on the
// Unix-domain socket "<socket dir>/Vantor-helper", keeps a service record
// "<socket dir>/VantorHelper.service" while it runs, and answers one JSON
// request line per connection with one JSON reply line (protocol 2).
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "base/files/plain_file.h"
#include "base/files/unique_fd.h"
#include "base/text/log_secret_masker.h"
#include "host/bridge/helper_protocol.h"

using nlohmann::json;
namespace proto = vantor::helper;

namespace {

// The handler does nothing but set this flag, which is all a signal handler can do portably; the
// loop in main reads it between connections.
volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

struct Options {
  std::string socketDir;
  std::string scriptPath;
  std::string logPath;
  // Empty until main fills it, from the option or from the owner of the socket folder. By the time
  // a request is answered it holds a value.
  std::optional<uid_t> allowedUid;
};

// The state that lasts from one connection to the next: main owns it and hands it by reference
// through serve to answer. The owner counts only while the state is running, since a stop leaves
// the old uid in place.
struct Tunnel {
  std::string state = proto::kStatusStopped;
  uid_t owner = 0;
  std::string lastExit;
  std::string lastExitMsg;
};

void usage() {
  std::cerr << "用法: vantorhelper --socket-dir <folder> [--script <file>] [--log <file>] [--allowed-uid <uid>]\n";
}

// The log of what callers sent: user-only, and with the secrets of a
// configuration (node passwords, keys, the control secret) masked, as the
// client's own logs are. -1 while the log is standard error.
int g_logFd = -1;

void logLine(const std::string& line) {
  // Masking comes before the choice of output, so standard error gets the masked text as well.
  const std::string out = "recv: " + vantor::LogSecretMasker::mask(line) + "\n";
  if (g_logFd < 0) {
    std::cerr << out;
    return;
  }
  (void)vantor::files::WriteAll(g_logFd, out.data(), out.size());
}

// Opens the log for appending, user-only also when it was there before; a
// link, a FIFO or a device at its name is refused.
bool openLog(const std::string& path) {
  const vantor::files::PlainOpen opened = vantor::files::OpenPlainFileForAppend(path, 0600);
  if (opened.fd < 0) {
    std::cerr << "vantorhelper: log refused (" << vantor::files::FileRefusalName(opened.refusal) << "): " << path << "\n";
    return false;
  }
  // The mode given at opening applies only to a file created by it; one that already existed keeps
  // its own mode until this call.
  if (::fchmod(opened.fd, 0600) != 0) {
    ::close(opened.fd);
    std::perror("vantorhelper: log mode");
    return false;
  }
  g_logFd = opened.fd;
  return true;
}

// A send may take only part of the bytes, so the loop goes on from what was sent. MSG_NOSIGNAL
// turns a peer that has gone into an error return, and the rest of the reply is then dropped
// without a report.
void sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

json loadScript(const std::string& path) {
  if (path.empty()) return json::object();
  std::ifstream in(path);
  // With exceptions off, a missing or malformed file parses to a discarded value, which is not an
  // object. A bad script therefore acts like no script at all.
  const json script = json::parse(in, nullptr, false);
  return script.is_object() ? script : json::object();
}

// Absent keys and values that are not strings both come back as an empty string, so callers cannot
// tell them from an empty value.
std::string text(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The reply every request gets unless the script says otherwise.
json baseReply(const Tunnel& t, const json& inject) {
  json r = json::object();
  r[proto::kKeyOk] = true;
  r[proto::kKeyStatus] = t.state;
  r[proto::kKeyProto] = proto::ProtocolVersion;
  r[proto::kKeyHelper] = std::string(proto::ShippedHelperVersion);
  // Values are copied with whatever JSON type the script gave them, and an injected helper version
  // replaces the one set above.
  for (const char* key :
       {proto::kKeyHelper, proto::kKeyPhase, proto::kKeyLastExit, proto::kKeyLastExitMsg, proto::kKeyForeignTunnels}) {
    if (inject.contains(key)) r[key] = inject[key];
  }
  if (!t.lastExit.empty() && !inject.contains(proto::kKeyLastExit)) r[proto::kKeyLastExit] = t.lastExit;
  return r;
}

// Works on its own copy of the reply and changes three keys, so the status, protocol and helper
// version still reach the caller on a failure.
json failure(json reply, const std::string& code, const std::string& error) {
  reply[proto::kKeyOk] = false;
  reply[proto::kKeyCode] = code;
  reply[proto::kKeyError] = error;
  return reply;
}

// The checks run from the outside in: the caller's uid, the request's shape, the protocol, then
// the command. A caller with the wrong uid is told "unauthorized" even when the line is not JSON.
json answer(const std::string& line, std::optional<uid_t> peer, const Options& o, Tunnel& tunnel,
            const json& inject) {
  json reply = baseReply(tunnel, inject);
  // Unknown credentials are no credentials.
  if (!peer || peer != o.allowedUid) return failure(reply, "unauthorized", "调用方不是允许的用户");
  const json request = json::parse(line, nullptr, false);
  if (!request.is_object() || !request.contains(proto::kKeyCmd) || !request[proto::kKeyCmd].is_string()) {
    return failure(reply, "bad_request", "请求不是合法的 JSON 对象");
  }
  if (!request.contains(proto::kKeyProto) || request[proto::kKeyProto] != proto::ProtocolVersion) {
    return failure(reply, "proto_mismatch", "协议版本不对");
  }
  const std::string cmd = request[proto::kKeyCmd];
  if (cmd == proto::kVerbVersion) {
    reply[proto::kKeyData] = std::string(proto::ShippedHelperVersion);
  } else if (cmd == proto::kVerbStart) {
    // The configuration arrives as a string that itself holds JSON, hence the second parse. A
    // missing one becomes empty text, which does not parse and ends in "core_refused".
    const json config = json::parse(text(request, proto::kKeyConfig), nullptr, false);
    if (!config.is_object()) return failure(reply, "core_refused", "内核启动失败:配置不是 JSON 对象");
    tunnel.state = proto::kStatusRunning;
    tunnel.owner = *peer;
    tunnel.lastExit.clear();
    // The reply was built before the command ran and still shows the old state, so start and stop
    // each write the status again.
    reply[proto::kKeyStatus] = tunnel.state;
  } else if (cmd == proto::kVerbStop) {
    if (tunnel.state == proto::kStatusRunning && tunnel.owner != peer) {
      return failure(reply, "foreign_owner", "隧道是另一个用户开的");
    }
    if (tunnel.state == proto::kStatusStopped) return failure(reply, proto::kCodeNotRunning, "没有隧道在跑");
    tunnel.state = proto::kStatusStopped;
    tunnel.lastExit.clear();
    reply[proto::kKeyStatus] = tunnel.state;
  } else if (cmd == proto::kVerbStatus) {
  } else if (cmd == proto::kVerbSwitchNode || cmd == proto::kVerbSetMode) {
    // The words the kernel's answer comes down to: "ok" when it took the
    // node or mode, "fail" when it refused one; no tunnel is no answer at all.
    if (tunnel.state != proto::kStatusRunning) return failure(reply, proto::kCodeNotRunning, "没有隧道在跑");
    std::string arg = text(request, proto::kKeyArg);
    if (cmd == proto::kVerbSetMode) {
      // The cast matters because tolower is undefined for negative values, which a plain char can
      // hold in non-ASCII text.
      for (char& c : arg) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Any non-empty node name is taken, while a mode must be one of three words: "Global" is
    // lowered and accepted, "auto" gives the fail word. Either way the reply's ok stays true, as
    // the refusal is carried in the data.
    const bool known = cmd == proto::kVerbSwitchNode ? !arg.empty() : arg == "rule" || arg == "global" || arg == "direct";
    reply[proto::kKeyData] = known ? proto::kDataOk : proto::kDataFail;
  } else if (cmd == proto::kVerbStats) {
    reply[proto::kKeyData] = "1024,2048";
  } else if (cmd == proto::kVerbDelays || cmd == proto::kVerbUrlTest || cmd == proto::kVerbExitIp) {
    reply[proto::kKeyData] = "";
  } else {
    return failure(reply, "unknown_cmd", "不认识的指令");
  }
  return reply;
}

// Sends the reply, or the broken forms of it that the script asks for.
void respond(int fd, json reply, const json& step) {
  const std::string action = text(step, "action");
  if (step.contains("delayMs") && step["delayMs"].is_number_integer()) {
    // Connections are served on this one thread, so the delay also holds up callers waiting behind
    // this one. It comes before the actions, so a close can be delayed too.
    std::this_thread::sleep_for(std::chrono::milliseconds(step["delayMs"].get<int>()));
  }
  // Nothing is sent; main closes the socket after serve returns, and the caller sees the stream
  // end without a reply.
  if (action == "close") return;
  if (action == "error") reply = failure(reply, text(step, "code"), text(step, "error"));
  if (action == "proto1") reply[proto::kKeyProto] = 1;
  if (action == "proto3") reply[proto::kKeyProto] = 3;
  if (action == "no_helper") reply.erase(proto::kKeyHelper);
  if (action == "wrong_type") reply[proto::kKeyStatus] = 5;
  std::string out = reply.dump(-1, ' ', false, json::error_handler_t::replace);
  if (action == "half") {
    // The first half goes out with no line end: of a 101-byte reply the caller gets 50 bytes.
    sendAll(fd, out.substr(0, out.size() / 2));
    return;
  }
  if (action == "invalid_json") out = "{\"ok\":tru";
  // Well-formed JSON, but 41 levels deep: 40 arrays inside the object.
  if (action == "deep") out = "{\"x\":" + std::string(40, '[') + std::string(40, ']') + "}";
  if (action == "huge") {
    const std::string chunk(65536, 'x');
    // 129 chunks of 65536 bytes make 8454144 bytes, one chunk more than 8 MiB, and no line end
    // among them.
    for (int i = 0; i < 129; ++i) sendAll(fd, chunk);
    return;
  }
  sendAll(fd, out + (action == "crlf" ? "\r\n" : "\n"));
  if (action == "second_line") sendAll(fd, "{\"ok\":false}\n");
}

// Handles one connection up to its reply; closing the socket is left to main. The uid comes from
// the kernel through SO_PEERCRED, not from anything the caller writes, and stays empty if the
// lookup fails.
void serve(int client, const Options& o, Tunnel& tunnel, const json& script) {
  ucred cred{};
  socklen_t len = sizeof cred;
  std::optional<uid_t> peer;
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred) peer = cred.uid;
  std::string buffer;
  char chunk[65536];
  bool gotLine = false;
  // The size is tested before each read, so the buffer can pass 4194304 by up to one chunk. A line
  // end found in that last chunk still counts as a complete request.
  while (buffer.size() <= 4194304) {
    const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    const std::size_t lf = buffer.find('\n');
    if (lf != std::string::npos) {
      // Whatever follows the first line end is dropped, as a connection carries one request.
      buffer.resize(lf);
      gotLine = true;
      break;
    }
  }
  const json inject = script.value("inject", json::object());
  // A caller that hangs up before its line end gets no reply; only one that went over the size
  // limit is told so.
  if (!gotLine) {
    if (buffer.size() > 4194304) {
      sendAll(client, failure(baseReply(tunnel, inject), "too_large", "请求超过 4 MiB").dump() + "\n");
    }
    return;
  }
  logLine(buffer);
  const json request = json::parse(buffer, nullptr, false);
  const std::string cmd = request.is_object() ? text(request, proto::kKeyCmd) : std::string();
  const json verbs = script.value("verbs", json::object());
  // The script's step is picked by command alone and is applied to whatever answer returns,
  // refusals included.
  const json step = verbs.contains(cmd) && verbs[cmd].is_object() ? verbs[cmd] : json::object();
  respond(client, answer(buffer, peer, o, tunnel, inject), step);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Every option takes a value, so an argument left over at the end is a usage error, even a
    // valid option name.
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    const std::string v = argv[++i];
    if (a == "--socket-dir") {
      o.socketDir = v;
    } else if (a == "--script") {
      o.scriptPath = v;
    } else if (a == "--log") {
      o.logPath = v;
    } else if (a == "--allowed-uid") {
      o.allowedUid = static_cast<uid_t>(std::stoul(v));
    } else {
      usage();
      return 2;
    }
  }
  if (o.socketDir.empty()) {
    usage();
    return 2;
  }
  // Like the service, serve the one user of the session: the owner of the
  // socket folder (made by that user, also when the helper runs as root).
  if (!o.allowedUid) {
    struct stat st{};
    if (::stat(o.socketDir.c_str(), &st) != 0) {
      std::cerr << "vantorhelper: socket folder unreadable: " << o.socketDir << "\n";
      return 1;
    }
    o.allowedUid = st.st_uid;
  }
  // Opened before the socket is made, so a refused log ends the program with nothing left behind
  // in the folder.
  if (!o.logPath.empty() && !openLog(o.logPath)) return 1;
  const json script = loadScript(o.scriptPath);
  ::signal(SIGTERM, onSignal);
  ::signal(SIGINT, onSignal);
  ::signal(SIGPIPE, SIG_IGN);

  const std::string socketPath = o.socketDir + "/Vantor-helper";
  const std::string recordPath = o.socketDir + "/VantorHelper.service";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The comparison includes equality because the terminating zero must fit too: with 108 bytes in
  // sun_path, the longest path is 107.
  if (socketPath.size() >= sizeof addr.sun_path) return 1;
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ::unlink(socketPath.c_str());
  // A busy helper listens with a backlog of 0 and never accepts, so callers meet a queue that
  // fills and does not drain.
  const bool busy = script.value("busy", false);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, busy ? 0 : 16) != 0) {
    std::perror("vantorhelper: listen");
    return 1;
  }
  ::chmod(socketPath.c_str(), 0666);
  {
    // Written only once listen has succeeded, so a new record means the socket is already there to
    // connect to.
    std::ofstream record(recordPath, std::ios::trunc);
    // The adapter a real helper would create for the tunnel carries this GUID.
    record << "state=4\npid=" << ::getpid() << "\naccount=LocalSystem\nadapter=" << VANTOR_OWN_ADAPTER_GUID << "\n";
  }
  ::chmod(recordPath.c_str(), 0644);
  std::cout << "vantorhelper: serving on " << socketPath << std::endl;

  Tunnel tunnel;
  while (!g_stop) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms limit lets the loop see the stop flag while no one connects. When busy, the first
    // poll is skipped and the one below serves purely as a pause.
    if (busy || ::poll(&p, 1, 100) <= 0) {
      if (busy) ::poll(nullptr, 0, 100);
      continue;
    }
    const int client = ::accept(fd, nullptr, nullptr);
    if (client < 0) continue;
    // One connection is finished before the next is accepted, which is why the tunnel state needs
    // no lock.
    serve(client, o, tunnel, script);
    ::close(client);
  }
  ::close(fd);
  ::unlink(socketPath.c_str());
  ::unlink(recordPath.c_str());
  return 0;
}
