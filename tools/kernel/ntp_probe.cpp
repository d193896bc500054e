/*
 * Asks several NTP servers at once how far the local clock is off and answers with JSON from the
 * first usable reply. ntpProbe starts one detached thread per server; each runs askOne and records
 * its result in a shared Race under the mutex, while the caller waits for a win, for the last
 * failure or for the deadline. Name lookup is not bound by that deadline, so threads may outlive
 * the call and must touch nothing but their own copies and the Race.
 */
#include "ntp_probe.h"

#include "net.h"
#include "outbound.h"
#include "text_codec.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace vantor::kernel {
namespace {

constexpr uint64_t kUnixToNtp = 2208988800ULL;

uint64_t toNtp(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const uint64_t secs = static_cast<uint64_t>(ns / 1000000000LL) + kUnixToNtp;
  // The nanosecond part becomes a 32-bit binary fraction: 500000000 ns gives 0x80000000. The
  // shifted value stays below 2^62, so it does not overflow.
  const uint64_t frac = (static_cast<uint64_t>(ns % 1000000000LL) << 32) / 1000000000ULL;
  return (secs << 32) | frac;
}

// Seconds since the Unix epoch; era 1 (from 2036) when the top bit is clear.
double fromNtp(uint64_t v) {
  uint64_t secs = v >> 32;
  // For example, a seconds field of 0 becomes 4294967296, which is Unix time 2085978496 after
  // subtracting kUnixToNtp.
  if ((secs & 0x80000000ULL) == 0) secs += 0x100000000ULL;
  const double frac = static_cast<double>(v & 0xFFFFFFFFULL) / 4294967296.0;
  return static_cast<double>(secs) - static_cast<double>(kUnixToNtp) + frac;
}

uint64_t readBe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void writeBe64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

double unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// On success, seconds is the server's clock minus the local clock, so a positive value means the
// local clock is behind.
struct Answer {
  bool ok = false;
  double seconds = 0;
  std::string err;
  bool timedOut = false;
};

Answer askOne(const std::string& server, Deadline deadline) {
  auto [host, portText] = splitHostPort(trimmed(server));
  const std::string port = portText ? *portText : "123";
  if (host.empty() || !parsePort(port)) return {false, 0, server + ": bad server"};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return {false, 0, server + ": " + ::gai_strerror(rc)};
  }
  std::string last = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    Socket s(::socket(a->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Connecting a UDP socket sends nothing; it fixes the peer, so datagrams from other addresses
    // are not delivered.
    if (s.fd() < 0 || ::connect(s.fd(), a->ai_addr, a->ai_addrlen) != 0) {
      last = std::strerror(errno);
      continue;
    }
    uint8_t packet[48] = {};
    packet[0] = 0x23;  // leap 0, version 4, client
    const auto t1 = std::chrono::system_clock::now();
    const uint64_t sent = toNtp(t1);
    // The server copies this transmit timestamp into bytes 24 to 31 of its reply, which is how the
    // reply is matched below.
    writeBe64(packet + 40, sent);
    if (::send(s.fd(), packet, sizeof packet, 0) != static_cast<ssize_t>(sizeof packet)) {
      last = std::strerror(errno);
      continue;
    }
    ::freeaddrinfo(found);
    while (true) {
      std::string err;
      if (!waitFor(s.fd(), POLLIN, deadline, err)) return {false, 0, server + ": " + err, err == "timeout"};
      uint8_t reply[68];
      const ssize_t n = ::recv(s.fd(), reply, sizeof reply, 0);
      const auto t4 = std::chrono::system_clock::now();
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return {false, 0, server + ": " + std::strerror(errno)};
      }
      // Stray or spoofed datagrams are skipped; only our own echoed request counts.
      if (n < 48 || readBe64(reply + 24) != sent) continue;
      const int leap = reply[0] >> 6;
      const int mode = reply[0] & 7;
      const int stratum = reply[1];
      const uint64_t t2 = readBe64(reply + 32);
      const uint64_t t3 = readBe64(reply + 40);
      // Mode 4 is a server reply; leap 3 marks an unsynchronised clock, and stratum 0 carries a
      // refusal or other control code instead of usable time.
      if (mode != 4 || leap == 3 || stratum == 0 || stratum > 15 || t3 == 0) {
        return {false, 0, server + ": unusable answer (stratum " + std::to_string(stratum) + ")"};
      }
      // Averaging cancels equal delays each way: with t1=100, t2=105.1, t3=105.2 and t4=100.3 the
      // two differences are 5.1 and 4.9, giving an offset of 5.
      const double offset = ((fromNtp(t2) - unixSeconds(t1)) + (fromNtp(t3) - unixSeconds(t4))) / 2.0;
      return {true, offset, {}};
    }
  }
  ::freeaddrinfo(found);
  return {false, 0, server + ": " + last};
}

struct Race {
  std::mutex mutex;
  std::condition_variable wake;
  size_t pending = 0;
  bool won = false;
  bool anyTimedOut = false;
  double seconds = 0;
  std::string errors;
};

std::string errorAnswer(const std::string& err) {
  Json out = Json::object();
  out["ok"] = false;
  out["err"] = err;
  return compactText(out);
}

}  // namespace

std::string ntpProbe(const std::vector<std::string>& servers, double timeoutSec) {
  if (servers.empty()) return errorAnswer("no ntp servers");
  const Deadline deadline = SteadyClock::now() + std::chrono::microseconds(static_cast<long long>(timeoutSec * 1e6));
  auto race = std::make_shared<Race>();
  // Set before any thread starts, so an early finisher cannot bring it to 0 while others are still
  // to be launched.
  race->pending = servers.size();
  for (const auto& server : servers) {
    std::thread([race, server, deadline] {
      const Answer a = askOne(server, deadline);
      std::lock_guard lock(race->mutex);
      --race->pending;
      if (a.ok && !race->won) {
        race->won = true;
        race->seconds = a.seconds;
      } else if (!a.ok) {
        race->anyTimedOut = race->anyTimedOut || a.timedOut;
        race->errors += (race->errors.empty() ? "" : "; ") + a.err;
      }
      race->wake.notify_one();
    }).detach();
  }
  std::unique_lock lock(race->mutex);
  const bool settled = race->wake.wait_until(lock, deadline, [&] { return race->won || race->pending == 0; });
  if (race->won) {
    Json out = Json::object();
    out["ok"] = true;
    out["seconds"] = race->seconds;
    return compactText(out);
  }
  // One timeout outweighs other failures: if one lookup fails and another server stays silent, the
  // answer is "ntp timeout" and the collected errors are dropped.
  if (!settled || race->anyTimedOut) return errorAnswer("ntp timeout");
  return errorAnswer("ntp failed: " + race->errors);
}

}  // namespace vantor::kernel
