/*
 * Times an HTTP request to one test URL through each configured outbound and emits the results as
 * JSON lines, followed by a summary line. runUrlTest reads the config, lets jobFor turn each
 * outbound name into a chain of proxy hops, and starts a detached thread per usable job, up to the
 * parallel limit. Each thread runs measure, which opens the tunnel with openThrough, adds TLS for
 * https and reads the status line. Threads hand results back through a queue guarded by a mutex,
 * and only the calling thread emits. The first answer for a node, measured or timed out, is the
 * one that counts.
 */
#include "url_test.h"

#include "net.h"
#include "outbound.h"
#include "text_codec.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cmath>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace vantor::kernel {
namespace {

// host is kept without IPv6 brackets, ready for inet_pton and the certificate check. path includes
// the query and starts with '/', so it fits the request line as it is.
struct TargetUrl {
  bool https = false;
  std::string host;
  uint16_t port = 80;
  std::string path = "/";
};

std::optional<TargetUrl> parseUrl(const std::string& url) {
  TargetUrl t;
  std::string_view rest(url);
  if (startsWithNoCase(rest, "http://")) {
    rest.remove_prefix(7);
  } else if (startsWithNoCase(rest, "https://")) {
    rest.remove_prefix(8);
    t.https = true;
    t.port = 443;
  } else {
    return std::nullopt;
  }
  const size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    t.path = std::string(rest.substr(slash));
    t.path = t.path.substr(0, t.path.find('#'));
    if (t.path.empty() || t.path.front() != '/') t.path.insert(0, "/");
  }
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  auto [host, port] = splitHostPort(authority);
  if (host.empty()) return std::nullopt;
  t.host = host;
  if (port) {
    const auto p = parsePort(*port);
    if (!p) return std::nullopt;
    t.port = *p;
  }
  return t;
}

// An IPv6 host gets its brackets back, or its own colons would run into the port: "::1" and 80
// give "[::1]:80".
std::string hostPort(const std::string& host, uint16_t port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Runs the client side of SOCKS5 on a connected fd: method choice, login if asked for, then the
// connect request. On success the proxy's reply has been read to its last byte, so whatever comes
// next belongs to host:port.
bool socksHandshake(int fd, const Hop& hop, const std::string& host, uint16_t port, Deadline deadline,
                    std::string& err) {
  const bool auth = !hop.username.empty() || !hop.password.empty();
  // The explicit lengths are needed because the text contains NUL bytes, where the plain
  // constructor would stop. Method 0 is no login; method 2, username and password, is offered only
  // when there are credentials.
  std::string hello = auth ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  uint8_t reply[2];
  if (!sendAll(fd, hello.data(), hello.size(), deadline, err) || !recvExact(fd, reply, 2, deadline, err)) {
    err = "socks5: " + err;
    return false;
  }
  // The server may pick only what was offered, so 2 without credentials is refused just like 0xFF,
  // its sign that no method suits.
  if (reply[0] != 5 || reply[1] == 0xFF || (reply[1] == 2 && !auth) || (reply[1] != 0 && reply[1] != 2)) {
    err = "socks5: no acceptable authentication method";
    return false;
  }
  if (reply[1] == 2) {
    // Each length is sent as one byte, so 256 would go out as 0 and the proxy would misread the
    // rest.
    if (hop.username.size() > 255 || hop.password.size() > 255) {
      err = "socks5: credentials too long";
      return false;
    }
    std::string req("\x01", 1);
    req += static_cast<char>(hop.username.size());
    req += hop.username;
    req += static_cast<char>(hop.password.size());
    req += hop.password;
    if (!sendAll(fd, req.data(), req.size(), deadline, err) || !recvExact(fd, reply, 2, deadline, err)) {
      err = "socks5: " + err;
      return false;
    }
    if (reply[1] != 0) {
      err = "socks5: authentication failed";
      return false;
    }
  }
  std::string req("\x05\x01\x00", 3);
  in_addr v4{};
  in6_addr v6{};
  // A literal address is sent as raw bytes, which inet_pton already leaves in network order. A
  // name is sent as text with a length byte, so the proxy looks it up and not this device.
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    req += '\x01';
    req.append(reinterpret_cast<const char*>(&v4), 4);
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    req += '\x04';
    req.append(reinterpret_cast<const char*>(&v6), 16);
  } else {
    if (host.size() > 255) {
      err = "socks5: host name too long";
      return false;
    }
    req += '\x03';
    req += static_cast<char>(host.size());
    req += host;
  }
  // High byte first: 443 is 0x01BB, sent as 01 then BB.
  req += static_cast<char>(port >> 8);
  req += static_cast<char>(port & 0xFF);
  uint8_t head[4];
  if (!sendAll(fd, req.data(), req.size(), deadline, err) || !recvExact(fd, head, 4, deadline, err)) {
    err = "socks5: " + err;
    return false;
  }
  if (head[0] != 5 || head[1] != 0) {
    err = "socks5: connect to " + hostPort(host, port) + " refused (reply " + std::to_string(head[1]) + ")";
    return false;
  }
  // The bound address and its 2-byte port follow, with a size that depends on head[3]. They are
  // not used but must be read off, or they would be taken for the start of the tunnelled data. A
  // 10-byte name makes rest 12.
  size_t rest = 2;
  if (head[3] == 1) rest += 4;
  else if (head[3] == 4) rest += 16;
  else if (head[3] == 3) {
    uint8_t len = 0;
    if (!recvExact(fd, &len, 1, deadline, err)) return false;
    rest += len;
  } else {
    err = "socks5: bad reply";
    return false;
  }
  std::string skip(rest, '\0');
  if (!recvExact(fd, skip.data(), rest, deadline, err)) {
    err = "socks5: " + err;
    return false;
  }
  return true;
}

bool httpConnect(int fd, const Hop& hop, const std::string& host, uint16_t port, Deadline deadline,
                 std::string& err) {
  const std::string target = hostPort(host, port);
  std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!hop.username.empty() || !hop.password.empty()) {
    req += "Proxy-Authorization: Basic " + base64Encode(hop.username + ":" + hop.password) + "\r\n";
  }
  req += "\r\n";
  std::string answer;
  if (!sendAll(fd, req.data(), req.size(), deadline, err) || !recvHeaders(fd, answer, 16384, deadline, err)) {
    err = "http proxy: " + err;
    return false;
  }
  const std::string statusLine = answer.substr(0, answer.find("\r\n"));
  const auto parts = splitOn(statusLine, ' ');
  // Any 2xx status means the tunnel is open; the words after the code are ignored. "HTTP/1.1 200
  // OK" splits so that parts[1] is "200".
  if (parts.size() < 2 || parts[0].rfind("HTTP/1.", 0) != 0 || parts[1].size() != 3 || parts[1][0] != '2') {
    err = "http proxy: CONNECT answered " + (parts.size() >= 2 ? parts[1] : statusLine);
    return false;
  }
  return true;
}

// A byte pipe to host:port through chain[i..]; the last hop is dialled first.
bool openThrough(const std::vector<Hop>& chain, size_t i, const std::string& host, uint16_t port,
                 Deadline deadline, Socket& out, std::string& err) {
  // The recursion ends with a plain TCP dial, either past the last hop or at a direct one.
  if (i == chain.size() || chain[i].type == "direct") return dialTcp(host, port, deadline, out, err);
  const Hop& hop = chain[i];
  Socket s;
  // Each level first gets a pipe to its own hop's server through the rest of the chain. For a
  // chain of A then B, B is dialled, B connects to A, and A connects to the target, so A's
  // handshake already runs inside B's tunnel.
  if (!openThrough(chain, i + 1, hop.server, hop.port, deadline, s, err)) return false;
  // Whatever is not "socks" is spoken to as an HTTP proxy, which relies on jobFor letting only
  // socks, http and direct into a chain.
  const bool ok = hop.type == "socks" ? socksHandshake(s.fd(), hop, host, port, deadline, err)
                                      : httpConnect(s.fd(), hop, host, port, deadline, err);
  if (!ok) return false;
  out = std::move(s);
  return true;
}

// Plain socket or TLS over it, with poll-bounded reads and writes.
class Stream {
 public:
  // Takes ownership of ssl, which is null for plain http, but not of fd. The socket must outlive
  // the stream.
  Stream(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
  ~Stream() {
    if (m_ssl) SSL_free(m_ssl);
  }
  // A copy would make two destructors free the same SSL.
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  bool handshake(Deadline deadline, std::string& err) {
    return tlsLoop([this] { return SSL_connect(m_ssl); }, deadline, err, "tls");
  }

  bool write(const std::string& data, Deadline deadline, std::string& err) {
    if (!m_ssl) return sendAll(m_fd, data.data(), data.size(), deadline, err);
    size_t done = 0;
    while (done < data.size()) {
      int n = 0;
      // p and len are fixed outside tlsLoop because OpenSSL expects a retried SSL_write to get the
      // same buffer and length as the attempt it repeats.
      const char* p = data.data() + done;
      const int len = static_cast<int>(data.size() - done);
      if (!tlsLoop([&] { return n = SSL_write(m_ssl, p, len); }, deadline, err, "tls write")) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads until the first CRLF; returns the line without it.
  bool readLine(std::string& line, Deadline deadline, std::string& err) {
    std::string buf;
    char c = 0;
    // Reads a byte at a time so that nothing past the line is consumed. The limit stops a server
    // that never sends CRLF, and it includes the CRLF itself.
    while (buf.size() < 8192) {
      if (m_ssl) {
        int n = 0;
        if (!tlsLoop([&] { return n = SSL_read(m_ssl, &c, 1); }, deadline, err, "tls read")) return false;
      } else if (!recvExact(m_fd, &c, 1, deadline, err)) {
        return false;
      }
      buf.push_back(c);
      if (buf.size() >= 2 && buf.compare(buf.size() - 2, 2, "\r\n") == 0) {
        line = buf.substr(0, buf.size() - 2);
        return true;
      }
    }
    err = "response line too long";
    return false;
  }

 private:
  // Repeats an OpenSSL call until it succeeds, fails or runs out of time. The wait direction comes
  // from the error code and not from the operation, since a TLS read may need to write and a write
  // may need to read.
  template <typename Op>
  bool tlsLoop(Op op, Deadline deadline, std::string& err, const char* what) {
    while (true) {
      // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
      // would distort its answer.
      ERR_clear_error();
      const int rc = op();
      if (rc > 0) return true;
      const int code = SSL_get_error(m_ssl, rc);
      if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
        if (!waitFor(m_fd, code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, err)) {
          err = std::string(what) + ": " + err;
          return false;
        }
        continue;
      }
      // The certificate result is asked first because it names the cause, such as an expired
      // certificate, where the error queue only says that verification failed.
      const long verify = SSL_get_verify_result(m_ssl);
      if (verify != X509_V_OK) {
        err = std::string(what) + ": certificate: " + X509_verify_cert_error_string(verify);
      } else if (const unsigned long e = ERR_peek_last_error(); e != 0) {
        const char* reason = ERR_reason_error_string(e);
        err = std::string(what) + ": " + (reason ? reason : "error");
      } else {
        err = std::string(what) + (code == SSL_ERROR_ZERO_RETURN || code == SSL_ERROR_SYSCALL
                                       ? ": connection closed" : ": error");
      }
      return false;
    }
  }

  int m_fd;
  SSL* m_ssl;
};

// index points into the jobs vector and is filled in by the worker thread, not by measure. ms has
// meaning only when ok is true, reason only when it is false.
struct Outcome {
  size_t index = 0;
  bool ok = false;
  long long ms = 0;
  std::string reason;
};

// The time runs from before the first dial until the status line is in, so it covers every hop's
// handshake and TLS, not a single round trip. A 404 counts as success too, since it shows that the
// path works. One deadline bounds all the steps together.
Outcome measure(const NodeJob& job, const TargetUrl& url, SSL_CTX* tls, std::optional<long long> offsetMs,
                Deadline deadline) {
  Outcome r;
  const auto t0 = SteadyClock::now();
  Socket s;
  std::string err;
  if (!openThrough(job.chain, 0, url.host, url.port, deadline, s, err)) {
    r.reason = err;
    return r;
  }
  SSL* ssl = nullptr;
  if (url.https) {
    ssl = SSL_new(tls);
    SSL_set_fd(ssl, s.fd());
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    in6_addr ip{};
    // An address is checked against the certificate's IP entries and sent without SNI, which
    // carries only DNS names. The inet_pton calls serve as a test: ip has room for either family
    // and its content is not used.
    if (::inet_pton(AF_INET, url.host.c_str(), &ip) == 1 || ::inet_pton(AF_INET6, url.host.c_str(), &ip) == 1) {
      X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, url.host.c_str());
      X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), 0);
    }
    // Certificates are judged by true time, which is the device clock plus the offset.
    if (offsetMs && *offsetMs != 0) X509_VERIFY_PARAM_set_time(param, std::time(nullptr) + *offsetMs / 1000);
  }
  // Declared after s, so it is destroyed first and the SSL is freed while its socket still exists.
  // It also frees the SSL on each early return below.
  Stream stream(s.fd(), ssl);
  if (ssl && !stream.handshake(deadline, err)) {
    r.reason = err;
    return r;
  }
  // The scheme's default port is left out: https on 443 gives "h", on 8443 "h:8443".
  const std::string hostHeader = url.port == (url.https ? 443 : 80) ? url.host : hostPort(url.host, url.port);
  const std::string request = "GET " + url.path + " HTTP/1.1\r\nHost: " + hostHeader +
                              "\r\nUser-Agent: vantor-core\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  std::string status;
  if (!stream.write(request, deadline, err) || !stream.readLine(status, deadline, err)) {
    r.reason = "http: " + err;
    return r;
  }
  const auto parts = splitOn(status, ' ');
  if (parts.size() < 2 || parts[0].rfind("HTTP/1.", 0) != 0 || parts[1].size() != 3) {
    r.reason = "http: bad response";
    return r;
  }
  // Taken in microseconds and then rounded, so 12600 is reported as 13 ms and not cut to 12.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - t0).count();
  r.ok = true;
  r.ms = std::llround(static_cast<double>(us) / 1000.0);
  return r;
}

// Integers become text, so a server_port of 1080 and one of "1080" read alike. A missing key or
// another type gives an empty string.
std::string textMember(const Json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  return {};
}

// Follows the "detour" links from name, adding a hop for each, until an outbound is direct or has
// no detour. chain[0] is the named node and the last hop is the one nearest this device. On
// failure problem is set but earlier hops stay in chain, so check problem before using it.
NodeJob jobFor(const std::string& name, const std::map<std::string, const Json*>& byName) {
  NodeJob job;
  job.name = name;
  std::set<std::string> seen;
  std::string current = name;
  while (true) {
    // insert reports false for a name already visited, so a detour from a to b and back to a stops
    // at the second a instead of running for ever.
    if (!seen.insert(current).second) {
      job.problem = "detour loop at " + current;
      return job;
    }
    const auto it = byName.find(current);
    if (it == byName.end()) {
      job.problem = current == name ? "outbound not found" : "detour not found: " + current;
      return job;
    }
    const Json& o = *it->second;
    Hop hop;
    hop.type = lowered(trimmed(textMember(o, "type")));
    if (hop.type == "direct") {
      job.chain.push_back(hop);
      return job;
    }
    if (hop.type != "socks" && hop.type != "http") {
      job.problem = isNonNodeType(hop.type) ? "not a proxy outbound: " + hop.type
                                            : "unsupported outbound type: " + hop.type;
      return job;
    }
    const auto tls = o.find("tls");
    if (hop.type == "http" && tls != o.end() && tls->is_object() && tls->contains("enabled") &&
        (*tls)["enabled"] == true) {
      job.problem = "unsupported outbound: http over tls";
      return job;
    }
    // A missing version passes as 5, the one socksHandshake speaks.
    if (hop.type == "socks" && !textMember(o, "version").empty() && textMember(o, "version") != "5") {
      job.problem = "unsupported outbound: socks version " + textMember(o, "version");
      return job;
    }
    hop.server = trimmed(textMember(o, "server"));
    const auto port = parsePort(textMember(o, "server_port"));
    if (hop.server.empty() || !port) {
      job.problem = "bad server address";
      return job;
    }
    hop.port = *port;
    hop.username = textMember(o, "username");
    hop.password = textMember(o, "password");
    job.chain.push_back(hop);
    const std::string detour = textMember(o, "detour");
    if (trimmed(detour).empty()) return job;
    current = detour;
  }
}

// delay is in milliseconds, or -1 for a failure.
std::string resultLine(const std::string& name, long long delay, const std::string& reason) {
  Json line = Json::object();
  line["node"] = name;
  line["delay"] = delay;
  if (!reason.empty()) line["reason"] = reason;
  return compactText(line);
}

// Where the workers and runUrlTest meet. Each thread holds it by shared_ptr, so a worker that
// outlasts the run still has a live queue to push to.
struct Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Outcome> finished;
};

}  // namespace

// Uses the same parser as runUrlTest, so a URL accepted here is not refused there.
bool isUsableTestUrl(const std::string& url) { return parseUrl(url).has_value(); }

NodeJob nodeChain(const std::string& name, const std::map<std::string, const Json*>& byName) {
  return jobFor(name, byName);
}

bool dialThrough(const std::vector<Hop>& chain, const std::string& host, uint16_t port, Deadline deadline, Socket& out,
                 std::string& err) {
  return openThrough(chain, 0, host, port, deadline, out, err);
}

// Returns 2 for a bad URL and 1 for a config that cannot be opened or is not an object, with error
// set and nothing emitted. Otherwise it returns 0, even when every node failed or the total time
// ran out.
int runUrlTest(const UrlTestOptions& options, const std::function<void(const std::string&)>& emit,
               std::string& error) {
  const auto url = parseUrl(options.url);
  if (!url) {
    error = "测速地址不对：" + options.url;
    return 2;
  }
  std::ifstream file(options.configPath, std::ios::binary);
  if (!file) {
    error = "读不出测速配置：" + options.configPath;
    return 1;
  }
  std::stringstream buffer;
  buffer << file.rdbuf();
  const Json config = parseJsonText(buffer.str());
  if (!config.is_object()) {
    error = "测速配置不是 JSON 对象";
    return 1;
  }

  // The pointers lead into config, which must stay alive and unchanged while the map is used.
  // jobFor copies what it needs, so the threads do not depend on either.
  std::map<std::string, const Json*> byName;
  std::vector<std::string> names;
  const auto outbounds = config.find("outbounds");
  if (outbounds != config.end() && outbounds->is_array()) {
    for (const auto& o : *outbounds) {
      const std::string name = outboundName(o);
      // The name is recorded before the type filter, so an outbound that is not tested itself can
      // still be found as a detour. For duplicate names the first entry wins.
      if (name.empty() || !byName.emplace(name, &o).second) continue;
      if (o.find("type") != o.end() && o["type"].is_string() && isNonNodeType(o["type"].get<std::string>())) continue;
      names.push_back(name);
    }
  }
  // This bypasses the type filter, so asking for an unknown or unsuitable name yields a line with
  // its problem rather than no line.
  if (!options.only.empty()) names = {options.only};

  std::vector<NodeJob> jobs;
  for (const auto& name : names) jobs.push_back(jobFor(name, byName));

  SSL_CTX* tls = nullptr;
  if (url->https) {
    tls = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_default_verify_paths(tls);
    // With peer verification on, a bad certificate ends the handshake, and the node is reported as
    // failed.
    SSL_CTX_set_verify(tls, SSL_VERIFY_PEER, nullptr);
  }

  auto shared = std::make_shared<Shared>();
  const auto nodeTimeout = std::chrono::milliseconds(options.nodeTimeoutMs);
  const Deadline runDeadline = SteadyClock::now() + std::chrono::milliseconds(options.totalTimeoutMs);
  // Jobs still owed an answer, with their deadlines. Leaving this map is what marks a job as
  // answered.
  std::map<size_t, Deadline> running;
  size_t next = 0;
  bool timedOut = false;

  while (true) {
    while (running.size() < static_cast<size_t>(options.parallel) && next < jobs.size()) {
      const size_t index = next++;
      // A problem known beforehand is answered at once and takes up no parallel slot.
      if (!jobs[index].problem.empty()) {
        emit(resultLine(jobs[index].name, -1, jobs[index].problem));
        continue;
      }
      const Deadline deadline = SteadyClock::now() + nodeTimeout;
      running.emplace(index, deadline);
      // Detached, since joining a thread stuck in a name lookup would hold up the whole run.
      // Captures are by value, so a late thread does not reach into this function's locals.
      std::thread([shared, job = jobs[index], u = *url, tls, offset = options.clockOffsetMs, deadline, index] {
        Outcome r = measure(job, u, tls, offset, deadline);
        r.index = index;
        std::lock_guard lock(shared->mutex);
        shared->finished.push_back(std::move(r));
        shared->wake.notify_one();
      }).detach();
    }
    if (running.empty() && next >= jobs.size()) break;

    // A node whose own calls overrun (a stuck name lookup) is answered here.
    Deadline wakeAt = runDeadline;
    // The extra 50 ms lets a worker that hits its own deadline deliver its specific reason before
    // the general "timeout" is emitted.
    for (const auto& [index, deadline] : running) wakeAt = std::min(wakeAt, deadline + std::chrono::milliseconds(50));
    std::deque<Outcome> ready;
    {
      std::unique_lock lock(shared->mutex);
      // The predicate is tested before sleeping, so a result pushed between two passes is not
      // missed.
      shared->wake.wait_until(lock, wakeAt, [&] { return !shared->finished.empty(); });
      // Swapping empties the queue under the lock and leaves emit to run without it, so slow
      // output does not block the workers.
      ready.swap(shared->finished);
    }
    for (const auto& r : ready) {
      // erase gives 0 when the node was already reported as timed out; the late result is dropped
      // and no node gets two lines.
      if (running.erase(r.index) == 0) continue;
      emit(resultLine(jobs[r.index].name, r.ok ? r.ms : -1, r.ok ? "" : r.reason));
    }
    const auto now = SteadyClock::now();
    for (auto it = running.begin(); it != running.end();) {
      if (now >= it->second + std::chrono::milliseconds(50)) {
        emit(resultLine(jobs[it->first].name, -1, "timeout"));
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    // Nodes still running or not yet started get no line of their own.
    if (now >= runDeadline) {
      timedOut = true;
      break;
    }
  }

  Json done = Json::object();
  done["done"] = true;
  // Counts every job, also those cut off by the run deadline, so with timeout true it can exceed
  // the number of result lines.
  done["total"] = jobs.size();
  done["timeout"] = timedOut;
  emit(compactText(done));
  return 0;
}

}  // namespace vantor::kernel
