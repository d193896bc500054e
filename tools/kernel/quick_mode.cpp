/*
 * Runs a local SOCKS5 and HTTP proxy from one JSON document. runQuickMode checks the document,
 * blocks the stop signals, opens the listeners and then waits for signals on its own thread, while
 * detached threads accept and serve. A proxy connection is told apart by its first byte, dialled
 * through the selected node and then copied both ways. Controller connections change the selection
 * and mode and read the byte counters through the same QuickState, so a new selection applies to
 * later dials and leaves running relays alone.
 */
#include "quick_mode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "host/os/named_event.h"
#include "net.h"
#include "outbound.h"
#include "text_codec.h"
#include "url_test.h"

namespace vantor::kernel {
namespace {

using namespace std::chrono_literals;

// Used afresh for each stage: a SOCKS client has ten seconds to hand over its request, and the
// dial that follows gets another ten.
constexpr auto kDialLimit = 10s;
// Bounds the header block of HTTP clients and also the body length the controller is willing to
// wait for.
constexpr size_t kHeaderLimit = 64 * 1024;

// An unset variable gives nullopt, so callers can supply their own default with value_or.
std::optional<long long> envNumber(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return parseInteger(v);
}

// Shared by the proxy and controller threads. byName and members are filled before a thread starts
// and only read afterwards, so they need no lock; `lock` guards selected and mode, and the
// counters are atomic because many relays add to them at once.
struct QuickState {
  // Points into the parsed document instead of copying it, so that document must stay in place and
  // unchanged while dials use the map.
  std::map<std::string, const Json*> byName;
  // The names the controller may select, in group order; each one is also a key of byName.
  std::vector<std::string> members;
  std::mutex lock;
  std::string selected;
  std::string mode;
  // Client to remote, summed over all relays since the start; `down` is the other direction.
  std::atomic<long long> up{0};
  std::atomic<long long> down{0};
};

// How the listener answers a SOCKS5 greeting: "" (normally), "needs-auth"
// (05 02), "reject" (05 FF), "silent" (never) or "http" (an HTTP server's text).
std::string greetingKnob() {
  const char* v = std::getenv("STANDIN_CORE_GREETING");
  return v == nullptr ? std::string() : std::string(v);
}

std::optional<std::pair<std::string, uint16_t>> loopbackAddress(const Json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  const auto [host, port] = splitHostPort(it->get<std::string>());
  if (host != "127.0.0.1" || !port) return std::nullopt;
  const auto p = parsePort(*port);
  if (!p) return std::nullopt;
  return std::make_pair(host, *p);
}

int listenOn(uint16_t port, std::string& err) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = std::strerror(errno);
    return -1;
  }
  // Lets a restarted process bind the port while connections of the previous one are still in
  // TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    // Read before close(), which may overwrite errno.
    err = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends everything or returns false, without saying how much went out. It also copes with
// non-blocking sockets by polling until they are writable. MSG_NOSIGNAL turns a closed peer into
// an error return; otherwise SIGPIPE would end the process.
bool writeAllBlocking(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      // The ten seconds start again at each stall, so they limit one stall and not the whole
      // write.
      if (::poll(&p, 1, 10000) <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies both ways until either side closes, counting the bytes.
void relay(int client, int remote, QuickState& state, const std::string& pendingUp) {
  // Bytes count once read: a client that got its answer may ask for the
  // traffic before this thread would come back from the write.
  if (!pendingUp.empty()) {
    state.up += static_cast<long long>(pendingUp.size());
    if (!writeAllBlocking(remote, pendingUp)) return;
  }
  char buf[65536];
  // Index 0 is the client and index 1 the remote; the counter choice and `1 - i` below rely on
  // this order.
  pollfd fds[2] = {{client, POLLIN, 0}, {remote, POLLIN, 0}};
  while (true) {
    // No timeout: an idle tunnel stays open until one side ends it.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors are read as well, so that recv reports the end and the loop returns.
      // poll reports them whether asked or not, so skipping them would make this loop spin.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) return;
      (i == 0 ? state.up : state.down) += n;
      if (!writeAllBlocking(fds[1 - i].fd, std::string(buf, static_cast<size_t>(n)))) return;
    }
  }
}

bool dialSelected(QuickState& state, const std::string& host, uint16_t port, Socket& out, std::string& err) {
  std::string selected;
  {
    // Copies the name under the lock and dials without it, so a slow dial does not hold up the
    // controller or other clients.
    std::lock_guard guard(state.lock);
    selected = state.selected;
  }
  // Resolved anew for each connection, which is how a changed selection reaches the next dial.
  const NodeJob job = nodeChain(selected, state.byName);
  if (!job.problem.empty()) {
    err = job.problem;
    return false;
  }
  return dialThrough(job.chain, host, port, SteadyClock::now() + kDialLimit, out, err);
}

// Goes through the SOCKS5 greeting, request and reply, then relays. Every read asks for an exact
// number of bytes, so tunnel data that a client sends early stays in the socket for relay, which
// therefore gets no pending bytes. A malformed or unsupported request just closes the connection.
void serveSocks(Socket client, QuickState& state) {
  const int fd = client.fd();
  const Deadline deadline = SteadyClock::now() + kDialLimit;
  std::string err;
  unsigned char head[2];
  if (!recvExact(fd, head, 2, deadline, err) || head[0] != 5) return;
  std::vector<unsigned char> methods(head[1]);
  // The offered methods are read to clear them from the stream; the request is expected right
  // after them.
  if (head[1] > 0 && !recvExact(fd, methods.data(), methods.size(), deadline, err)) return;
  const std::string greeting = greetingKnob();
  if (greeting == "silent") {
    char sink[256];
    // Swallows input without answering until the client closes or the read fails.
    while (::read(fd, sink, sizeof sink) > 0) {
    }
    return;
  }
  if (greeting == "needs-auth" || greeting == "reject") {
    writeAllBlocking(fd, greeting == "reject" ? std::string("\x05\xFF", 2) : std::string("\x05\x02", 2));
    return;
  }
  // The length is given explicitly because the text holds a zero byte; built from the literal
  // alone, the string would stop after \x05.
  if (!writeAllBlocking(fd, std::string("\x05\x00", 2))) return;
  unsigned char req[4];
  // The four bytes are version, command, a reserved byte and address type. Only command 1,
  // CONNECT, is served.
  if (!recvExact(fd, req, 4, deadline, err) || req[0] != 5 || req[1] != 1) return;
  std::string host;
  // Type 1 is IPv4, 3 a domain name and 4 IPv6. All become text, so dialling has a single form of
  // host to deal with.
  if (req[3] == 1) {
    unsigned char a[4];
    if (!recvExact(fd, a, 4, deadline, err)) return;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, a, text, sizeof text);
    host = text;
  } else if (req[3] == 3) {
    unsigned char len = 0;
    if (!recvExact(fd, &len, 1, deadline, err)) return;
    // The length is a single byte, so a name has at most 255 characters and arrives without a
    // terminator.
    host.resize(len);
    if (len > 0 && !recvExact(fd, host.data(), len, deadline, err)) return;
  } else if (req[3] == 4) {
    unsigned char a[16];
    if (!recvExact(fd, a, 16, deadline, err)) return;
    char text[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, a, text, sizeof text);
    host = text;
  } else {
    return;
  }
  unsigned char portBytes[2];
  if (!recvExact(fd, portBytes, 2, deadline, err)) return;
  // The port comes in network order, high byte first: 0x01 0xBB gives 1 * 256 + 187 = 443.
  const uint16_t port = static_cast<uint16_t>((portBytes[0] << 8) | portBytes[1]);
  Socket remote;
  if (!dialSelected(state, host, port, remote, err)) {
    writeAllBlocking(fd, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    return;
  }
  // Success is reported only once the chain is up, so the client's first bytes have somewhere to
  // go.
  if (!writeAllBlocking(fd, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10))) return;
  relay(fd, remote.fd(), state, {});
}

void serveHttpProxy(Socket client, QuickState& state) {
  const int fd = client.fd();
  std::string headers;
  std::string err;
  if (!recvHeaders(fd, headers, kHeaderLimit, SteadyClock::now() + kDialLimit, err)) return;
  const size_t lineEnd = headers.find("\r\n");
  const std::vector<std::string> parts = splitOn(headers.substr(0, lineEnd), ' ');
  if (parts.size() != 3) {
    writeAllBlocking(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  Socket remote;
  if (parts[0] == "CONNECT") {
    // CONNECT needs an explicit port: "example.com" alone ends in the 502 below, "example.com:443"
    // is dialled.
    const auto [host, port] = splitHostPort(parts[1]);
    const auto p = port ? parsePort(*port) : std::nullopt;
    if (!p || !dialSelected(state, host, *p, remote, err)) {
      writeAllBlocking(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (!writeAllBlocking(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
    relay(fd, remote.fd(), state, {});
    return;
  }
  // An absolute-URI request: forwarded in origin form.
  const std::string& uri = parts[1];
  if (uri.rfind("http://", 0) != 0) {
    writeAllBlocking(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  const size_t pathStart = uri.find('/', 7);
  const std::string authority = uri.substr(7, pathStart == std::string::npos ? std::string::npos : pathStart - 7);
  const std::string path = pathStart == std::string::npos ? "/" : uri.substr(pathStart);
  const auto [host, port] = splitHostPort(authority);
  // An absent port means 80, whereas a port that is present but invalid stays empty and gives 502.
  const auto p = port ? parsePort(*port) : std::optional<uint16_t>(80);
  if (!p || !dialSelected(state, host, *p, remote, err)) {
    writeAllBlocking(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  // The tail starts at the first line's own CRLF, so the other headers and any body bytes already
  // read follow unchanged. Passed as pending data, all this reaches the remote before anything
  // else and counts as upload in its rewritten size.
  relay(fd, remote.fd(), state, parts[0] + " " + path + " " + parts[2] + headers.substr(lineEnd));
}

void serveProxyClient(Socket client, QuickState& state) {
  unsigned char first = 0;
  // Peeks, so the byte stays in the socket and the chosen handler reads its protocol from the
  // start.
  const ssize_t n = ::recv(client.fd(), &first, 1, MSG_PEEK);
  if (n != 1) return;
  if (greetingKnob() == "http") {
    writeAllBlocking(client.fd(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  // 5 is the SOCKS version byte; an HTTP method starts with a letter, so the two cannot be
  // confused.
  if (first == 5) {
    serveSocks(std::move(client), state);
  } else {
    serveHttpProxy(std::move(client), state);
  }
}

// The length counts bytes, as HTTP wants. Connection: close matches the controller, which serves
// one request per connection.
std::string jsonReply(int status, const std::string& reason, const std::string& body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
  if (!body.empty()) out += "Content-Type: application/json\r\n";
  return out + "Connection: close\r\n\r\n" + body;
}

// `name` must be passed in lower case, since only the header's side is lowered. The first match
// wins, and an absent header looks the same as an empty one.
std::string headerValue(const std::string& headers, const std::string& name) {
  for (const std::string& line : splitOn(headers, '\n')) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (lowered(trimmed(line.substr(0, colon))) == name) return trimmed(line.substr(colon + 1));
  }
  return {};
}

// Reads one request, checks the bearer secret before any route, acts and answers.
void serveController(Socket client, QuickState& state, const std::string& secret) {
  const int fd = client.fd();
  std::string err;
  std::string headers;
  const Deadline deadline = SteadyClock::now() + kDialLimit;
  if (!recvHeaders(fd, headers, kHeaderLimit, deadline, err)) return;
  const size_t end = headers.find("\r\n\r\n");
  // Reading the headers may bring part of the body along; it is kept here. The cut below leaves
  // the last header its CRLF and drops the blank line.
  std::string body = headers.substr(end + 4);
  headers.resize(end + 2);
  const auto length = parseInteger(headerValue(headers, "content-length"));
  if (length && *length > 0 && *length < static_cast<long long>(kHeaderLimit) &&
      body.size() < static_cast<size_t>(*length)) {
    // Asks only for what is still to come: with a length of 20 and 12 bytes already here, it reads
    // 8. A length that is unreadable, not positive or at least 64 KiB is ignored, and the body
    // stays as received.
    std::string rest(static_cast<size_t>(*length) - body.size(), '\0');
    if (!recvExact(fd, rest.data(), rest.size(), deadline, err)) return;
    body += rest;
  }
  if (const auto delay = envNumber("STANDIN_CORE_CONTROLLER_DELAY_MS")) std::this_thread::sleep_for(std::chrono::milliseconds(*delay));

  const std::vector<std::string> line = splitOn(headers.substr(0, headers.find("\r\n")), ' ');
  const std::string method = line.size() > 0 ? line[0] : "";
  const std::string path = line.size() > 1 ? line[1] : "";
  // The whole value is compared, so "bearer" in lower case is refused too.
  if (headerValue(headers, "authorization") != "Bearer " + secret) {
    writeAllBlocking(fd, jsonReply(401, "Unauthorized", ""));
    return;
  }
  // An empty or broken body is not rejected here; it gives a non-object, from which the routes
  // below read an empty name or mode and answer 400.
  const Json request = parseJsonText(body);
  if (method == "PUT" && path == "/proxies/proxy") {
    const std::string name = request.is_object() && request.contains("name") && request["name"].is_string()
                                 ? request["name"].get<std::string>()
                                 : "";
    bool known = false;
    // Only group members can be selected. An empty name matches none, because members holds only
    // names found in byName.
    for (const std::string& m : state.members) known = known || m == name;
    if (!known) {
      writeAllBlocking(fd, jsonReply(400, "Bad Request", R"({"message":"proxy not found"})"));
      return;
    }
    {
      std::lock_guard guard(state.lock);
      state.selected = name;
    }
    std::printf("quick mode: node %s\n", name.c_str());
    // stdout is fully buffered when it is a pipe, so without the flush a reader would see the line
    // late.
    std::fflush(stdout);
    writeAllBlocking(fd, jsonReply(204, "No Content", ""));
  } else if (method == "PATCH" && path == "/configs") {
    // Tested before the mode is stored, so the simulated failure leaves the old mode in force.
    if (envNumber("STANDIN_CORE_CONTROLLER_PATCH_500").value_or(0) == 1) {
      writeAllBlocking(fd, jsonReply(500, "Internal Server Error", ""));
      return;
    }
    const std::string mode = request.is_object() && request.contains("mode") && request["mode"].is_string()
                                 ? request["mode"].get<std::string>()
                                 : "";
    if (mode != "rule" && mode != "global") {
      writeAllBlocking(fd, jsonReply(400, "Bad Request", R"({"message":"mode not supported"})"));
      return;
    }
    {
      std::lock_guard guard(state.lock);
      state.mode = mode;
    }
    std::printf("quick mode: mode %s\n", mode.c_str());
    std::fflush(stdout);
    writeAllBlocking(fd, jsonReply(204, "No Content", ""));
  } else if (method == "GET" && path == "/traffic") {
    // Both values are plain integers, so the text can be joined by hand with nothing to escape.
    writeAllBlocking(fd, jsonReply(200, "OK",
                                   R"({"upTotal":)" + std::to_string(state.up.load()) + R"(,"downTotal":)" +
                                       std::to_string(state.down.load()) + "}"));
  } else if (method == "GET" && path == "/configs") {
    std::string mode;
    {
      std::lock_guard guard(state.lock);
      mode = state.mode;
    }
    Json reply = Json::object();
    reply["mode"] = mode;
    writeAllBlocking(fd, jsonReply(200, "OK", compactText(reply)));
  } else {
    // A known path with the wrong method ends here as well.
    writeAllBlocking(fd, jsonReply(404, "Not Found", R"({"message":"not found"})"));
  }
}

// Gives every connection a thread with its own copy of `serve`. The copies passed in hold a
// shared_ptr to the state, which keeps it alive as long as a connection uses it.
template <typename Serve>
void acceptLoop(int listener, Serve serve) {
  while (true) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call or a client that gave up before being accepted says nothing about the
      // listener, so the loop goes on.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::thread([fd, serve] { serve(Socket(fd)); }).detach();
  }
}

// A regular file of this user: a missing one is not judged here (sem_open
// says so itself).
bool ownedByMe(const std::string& path) {
  struct stat st{};
  // lstat does not follow links, so a symbolic link is judged as itself and fails the regular-file
  // test below.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

// The order matters: the document is checked before anything is opened, signals are blocked before
// the first thread starts, and the ready line is printed once the listeners are up.
int runQuickMode(const std::string& configPath, const std::string& stopEvent, std::string& error) {
  std::ifstream in(configPath, std::ios::binary);
  if (!in) {
    error = "读不到配置文件：" + configPath;
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const Json doc = parseJsonText(text.str());
  if (!doc.is_object()) {
    error = "配置不是 JSON 对象";
    return 1;
  }
  const auto outbounds = doc.find("outbounds");
  if (outbounds == doc.end() || !outbounds->is_array() || outbounds->empty()) {
    error = "配置里没有出站节点（outbounds）";
    return 1;
  }
  auto state = std::make_shared<QuickState>();
  for (const Json& o : *outbounds) {
    if (!o.is_object()) continue;
    const std::string name = outboundName(o);
    // emplace keeps the first entry, so of two outbounds with the same name the earlier one is
    // used.
    if (!name.empty()) state->byName.emplace(name, &o);
  }
  const Json* group = nullptr;
  if (const auto groups = doc.find("groups"); groups != doc.end() && groups->is_array()) {
    for (const Json& g : *groups) {
      // There is no break: if several selector groups are called "proxy", the last one counts.
      if (g.is_object() && outboundName(g) == "proxy" && g.value("type", "") == "selector") group = &g;
    }
  }
  if (group != nullptr && group->contains("outbounds") && (*group)["outbounds"].is_array()) {
    for (const Json& m : (*group)["outbounds"]) {
      // Members without an outbound of that name are dropped: ["a", "x"] with only "a" defined
      // leaves ["a"].
      if (m.is_string() && state->byName.count(m.get<std::string>())) state->members.push_back(m.get<std::string>());
    }
  }
  // Also catches an absent group, since members is empty then; from here on `group` is not null.
  if (state->members.empty()) {
    error = "配置里没有可用的 proxy 选择组";
    return 1;
  }
  const auto listen = loopbackAddress(doc, "listen");
  if (!listen) {
    error = "配置里没有监听地址（listen 应为 127.0.0.1:<端口>）";
    return 1;
  }
  state->mode = doc.value("mode", "");
  if (state->mode != "rule" && state->mode != "global") {
    error = "配置里的模式不对（mode 应为 rule 或 global）";
    return 1;
  }
  const std::string fallback = state->members.front();
  state->selected = fallback;
  if (const auto d = group->find("default"); d != group->end() && d->is_string()) {
    for (const std::string& m : state->members) {
      // The default counts only if it is a usable member; otherwise the first member stays
      // selected.
      if (m == d->get<std::string>()) state->selected = m;
    }
  }

  // SIGTERM (and SIGUSR1, an end of its own for the tests) is taken by
  // sigwait below, never by a worker thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGUSR1);
  // Test knob: SIGUSR2 prints one line and goes on, like a kernel logging.
  sigaddset(&stop, SIGUSR2);
  // Must come before any thread is created, because threads inherit this mask. In a thread without
  // it, SIGTERM would take its default action and end the process at once.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  sem_t* stopSem = SEM_FAILED;
  if (!stopEvent.empty()) {
    // The host's own name for this user; one that another user made is
    // neither waited on nor taken for the host's.
    const std::string name = vantor::os::NamedEvents::PosixName(stopEvent, ::geteuid());
    if (!ownedByMe(vantor::os::NamedEvents::SemaphoreFile(name))) {
      error = "优雅停止通道开不起来: " + stopEvent + ": 不是本用户建的";
      return 1;
    }
    // Opened without O_CREAT: the semaphore must already exist, and an absent one is an error.
    stopSem = ::sem_open(name.c_str(), 0);
    if (stopSem == SEM_FAILED) {
      error = "优雅停止通道开不起来: " + stopEvent + ": " + std::strerror(errno);
      return 1;
    }
  }

  std::string err;
  const int proxyListener = listenOn(listen->second, err);
  if (proxyListener < 0) {
    error = "监听端口打不开：" + listen->first + ":" + std::to_string(listen->second) + "：" + err;
    return 1;
  }
  std::thread([proxyListener, state] {
    acceptLoop(proxyListener, [state](Socket s) { serveProxyClient(std::move(s), *state); });
  }).detach();

  const auto controller = loopbackAddress(doc, "external_controller");
  const std::string secret = doc.contains("secret") && doc["secret"].is_string() ? doc["secret"].get<std::string>() : "";
  // The controller is optional: without a loopback address or with an empty secret it is left out
  // and the proxy runs alone.
  if (controller && !secret.empty()) {
    const int controlListener = listenOn(controller->second, err);
    if (controlListener < 0) {
      error = "控制口打不开：" + std::to_string(controller->second) + "：" + err;
      return 1;
    }
    std::thread([controlListener, state, secret] {
      acceptLoop(controlListener, [state, secret](Socket s) { serveController(std::move(s), *state, secret); });
    }).detach();
  }
  // Printed after the listeners are open, so whoever waits for this line can connect straight
  // away.
  std::printf("quick mode: listening on 127.0.0.1:%u\n", static_cast<unsigned>(listen->second));
  std::fflush(stdout);

  const char* ignoreStop = std::getenv("STANDIN_CORE_IGNORE_STOP");
  if (stopSem != SEM_FAILED && !(ignoreStop && std::string(ignoreStop) == "1")) {
    std::thread([stopSem] {
      // Retried when a signal handler interrupts the wait. The SIGTERM sent afterwards goes to the
      // blocked set and is picked up by the loop below, so both ways of stopping share one exit.
      while (::sem_wait(stopSem) != 0 && errno == EINTR) {
      }
      std::printf("quick mode: stop event, stopping\n");
      std::fflush(stdout);
      ::kill(::getpid(), SIGTERM);
    }).detach();
  }

  const std::optional<long long> exitAfter = envNumber("STANDIN_CORE_QUICK_EXIT_MS");
  timespec wait{};
  if (exitAfter) {
    // Splits milliseconds for timespec: 1500 becomes 1 s and 500000000 ns.
    wait.tv_sec = static_cast<time_t>(*exitAfter / 1000);
    wait.tv_nsec = static_cast<long>((*exitAfter % 1000) * 1000000);
  }
  while (true) {
    // Each pass waits the full time again, so a SIGUSR2 restarts the countdown.
    const int sig = exitAfter ? ::sigtimedwait(&stop, nullptr, &wait) : ::sigwaitinfo(&stop, nullptr);
    if (sig == SIGTERM) return 0;
    if (sig == SIGUSR2) {
      std::printf("quick mode: still serving\n");
      std::fflush(stdout);
      continue;
    }
    if (sig == SIGUSR1) {
      if (const char* text = std::getenv("STANDIN_CORE_USR1_TEXT")) {
        std::fprintf(stderr, "%s\n", text);
        std::fflush(stderr);
      }
      return static_cast<int>(envNumber("STANDIN_CORE_USR1_EXIT").value_or(0));
    }
    if (sig < 0 && errno == EINTR) continue;
    // EAGAIN is how sigtimedwait reports that the time ran out, so this branch belongs to the
    // timed exit.
    if (sig < 0 && errno == EAGAIN) {
      if (const char* fatal = std::getenv("STANDIN_CORE_QUICK_FATAL")) {
        std::fprintf(stderr, "fatal error: %s\n", fatal);
        std::fflush(stderr);
      }
      return static_cast<int>(envNumber("STANDIN_CORE_QUICK_EXIT_CODE").value_or(1));
    }
  }
}

}  // namespace vantor::kernel
