/*
 * Answers questions about adapters, routes, forwarding and TCP listeners by reading getifaddrs and
 * the text files under /proc and /sys afresh on each call, and reports link and address changes
 * over netlink. The queries share only m_root, which is set once in the constructor. Each
 * successful WatchChanges adds a Watch with its own socket, stop eventfd and thread, and the
 * callback runs on that thread. StopWatching ends and joins them all, and the destructor calls it,
 * so no watch thread outlives the object.
 */
#include "host/os/linux/linux_network_info.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <ifaddrs.h>
#include <poll.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <bit>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "host/os/win_error.h"

namespace vantor::os {
namespace {

// Reads up to the first NUL or the end of the file and drops trailing newlines and spaces, so that
// "up\n" compares equal to "up". A file that cannot be opened gives an empty string, which callers
// treat as not known.
std::string readSmall(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text, '\0');
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The "=" is part of the match at the start of the line, so a longer key with the same beginning
// is not taken. For DEVTYPE, the line "DEVTYPE=wwan" gives "wwan"; a key that is not there gives
// an empty string.
std::string ueventValue(const std::string& uevent, const std::string& key) {
  std::istringstream in(uevent);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

// An address of a family other than IPv4 or IPv6 gives an empty string.
std::string addressText(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  } else if (sa->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  }
  return text;
}

// Interface name -> gateways, from the IPv4 and IPv6 routing tables. Lines
// that do not parse are skipped.
std::map<std::string, std::vector<std::string>> gatewaysByInterface(const std::string& proc) {
  std::map<std::string, std::vector<std::string>> out;
  {
    std::ifstream in(proc + "/net/route");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string iface, destination, gateway;
      if (!(f >> iface >> destination >> gateway) || gateway.size() != 8) continue;
      char* end = nullptr;
      // On a little-endian host the text 0101A8C0 becomes a number whose bytes lie in memory as C0
      // A8 01 01, which prints as 192.168.1.1.
      const unsigned long g = std::strtoul(gateway.c_str(), &end, 16);
      // A zero gateway marks a network reached directly, so there is no gateway to list.
      if (*end != '\0' || g == 0) continue;
      in_addr a{};
      a.s_addr = static_cast<in_addr_t>(g);  // the table holds it in network order already
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &a, text, sizeof text);
      out[iface].push_back(text);
    }
  }
  {
    std::ifstream in(proc + "/net/ipv6_route");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string dst, dstLen, src, srcLen, nextHop, metric, refs, use, flags, iface;
      if (!(f >> dst >> dstLen >> src >> srcLen >> nextHop >> metric >> refs >> use >> flags >> iface)) continue;
      // An all-zero next hop likewise means no gateway.
      if (nextHop.size() != 32 || nextHop == std::string(32, '0')) continue;
      in6_addr a{};
      bool ok = true;
      // Unlike the IPv4 table, this one prints the address in its natural byte order, so each pair
      // of digits goes straight to its place: a next hop starting with "fe80" gives bytes 0xfe and
      // 0x80.
      for (int i = 0; i < 16 && ok; ++i) {
        char* end = nullptr;
        const std::string byte = nextHop.substr(static_cast<std::size_t>(i) * 2, 2);
        a.s6_addr[i] = static_cast<unsigned char>(std::strtoul(byte.c_str(), &end, 16));
        ok = *end == '\0';
      }
      if (!ok) continue;
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET6, &a, text, sizeof text);
      out[iface].push_back(text);
    }
  }
  return out;
}

}  // namespace

// For Ethernet, wireless is tested before wwan, so an interface with both marks gets 71. A type
// not listed here reaches the default, where wwan still gives 243 and the rest 1.
std::uint32_t LinuxNetworkInfo::IfTypeOf(int arphrd, bool wireless, bool wwan) {
  switch (arphrd) {
    case 1: return wireless ? 71 : (wwan ? 243 : 6);  // ARPHRD_ETHER
    case 512: return 23;                               // ARPHRD_PPP
    case 772: return 24;                               // ARPHRD_LOOPBACK
    case 65534: return 53;                             // ARPHRD_NONE: TUN
    case 768:                                          // ARPHRD_TUNNEL
    case 769:                                          // ARPHRD_TUNNEL6
    case 776:                                          // ARPHRD_SIT
    case 778:                                          // ARPHRD_IPGRE
      return 131;
    default: return wwan ? 243 : 1;
  }
}

// getifaddrs returns an entry per address, so an interface can appear several times. The first
// entry creates its NetAdapter from /sys, and later ones only add addresses. Gateways are joined
// in by name at the end. The bufferBytes argument is not used.
std::uint32_t LinuxNetworkInfo::Adapters(std::size_t* /*bufferBytes*/, std::vector<NetAdapter>* out) {
  out->clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return Win32FromErrno(errno);
  const std::string sys = m_root + "/sys/class/net/";
  // Holds positions in *out rather than pointers, since push_back may move the elements.
  std::map<std::string, std::size_t> byName;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_name == nullptr) continue;
    const std::string name = i->ifa_name;
    auto found = byName.find(name);
    if (found == byName.end()) {
      NetAdapter a;
      a.name = name;
      a.adapterName = name;
      // The index comes from the running system even when m_root points the file reads elsewhere.
      // It is 0 if the interface has gone since getifaddrs listed it.
      a.luid = ::if_nametoindex(name.c_str());
      const std::string dir = sys + name;
      // A missing type file reads as empty and atoi makes it 0, which falls to the default case of
      // IfTypeOf.
      const int arphrd = std::atoi(readSmall(dir + "/type").c_str());
      const std::string uevent = readSmall(dir + "/uevent");
      const bool wireless = exists(dir + "/wireless") || exists(dir + "/phy80211");
      const std::string devtype = ueventValue(uevent, "DEVTYPE");
      a.ifType = IfTypeOf(arphrd, wireless, devtype == "wwan");
      const std::string operstate = readSmall(dir + "/operstate");
      const bool running = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
      // The kernel's own state decides when it is definite, so "down" wins over the flags.
      // Loopback and many virtual interfaces report "unknown"; for them, and when the file cannot
      // be read, the interface flags decide.
      a.up = operstate == "up" || (operstate == "unknown" && running) || (operstate.empty() && running);
      char driver[512] = {};
      // readlink does not terminate the text, so the string is built from the returned length. A
      // target such as "../../../bus/pci/drivers/e1000e" gives "e1000e". Interfaces with no device
      // behind them have no such link and get a description from their devtype or type.
      const ssize_t n = ::readlink((dir + "/device/driver").c_str(), driver, sizeof driver - 1);
      a.description = n > 0 ? baseName(std::string(driver, static_cast<std::size_t>(n)))
                            : (!devtype.empty() ? devtype : (a.ifType == 24 ? "loopback" : a.ifType == 53 ? "tun" : "virtual"));
      byName[name] = out->size();
      out->push_back(std::move(a));
      found = byName.find(name);
    }
    // Taken only after the push_back above, which could have invalidated an earlier reference.
    NetAdapter& a = (*out)[found->second];
    // ifa_addr may be null, and link-layer entries carry another family. Both still create the
    // adapter above, so an interface without an IP address is listed with an empty unicast list.
    if (i->ifa_addr != nullptr && (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6)) {
      a.unicast.push_back(addressText(i->ifa_addr));
    }
  }
  ::freeifaddrs(list);
  const auto gateways = gatewaysByInterface(m_root + "/proc");
  for (NetAdapter& a : *out) {
    if (auto it = gateways.find(a.name); it != gateways.end()) a.gateways = it->second;
  }
  return out->empty() ? kNoData : 0;
}

// Only a missing IPv4 table is an error. If the IPv6 table cannot be opened, its loop does not run
// and the IPv4 routes are returned alone with code 0.
std::uint32_t LinuxNetworkInfo::Routes(std::vector<NetRoute>* out) {
  out->clear();
  std::ifstream v4(m_root + "/proc/net/route");
  if (!v4) return kErrorFileNotFound;
  std::string line;
  std::getline(v4, line);  // header
  while (std::getline(v4, line)) {
    std::istringstream f(line);
    std::string iface, destination, gateway, flags, refs, use, metric, mask;
    if (!(f >> iface >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) continue;
    char* end = nullptr;
    // The prefix length is the number of set bits, which does not depend on byte order: 00FFFFFF
    // gives 24, and 00000000, the mask of a default route, gives 0.
    const unsigned long m = std::strtoul(mask.c_str(), &end, 16);
    if (*end != '\0' || mask.empty()) continue;
    out->push_back({::if_nametoindex(iface.c_str()), 4,
                    static_cast<std::uint8_t>(std::popcount(static_cast<std::uint32_t>(m)))});
  }
  std::ifstream v6(m_root + "/proc/net/ipv6_route");
  while (std::getline(v6, line)) {
    std::istringstream f(line);
    std::string dst, dstLen, src, srcLen, nextHop, metric, refs, use, flags, iface;
    if (!(f >> dst >> dstLen >> src >> srcLen >> nextHop >> metric >> refs >> use >> flags >> iface)) continue;
    char* end = nullptr;
    // The length is printed in hexadecimal: "40" is a /64 and "80" a /128, the longest that IPv6
    // allows.
    const unsigned long length = std::strtoul(dstLen.c_str(), &end, 16);
    if (*end != '\0' || dstLen.empty() || length > 128) continue;
    out->push_back({::if_nametoindex(iface.c_str()), 6, static_cast<std::uint8_t>(length)});
  }
  return 0;
}

std::uint32_t LinuxNetworkInfo::Forwarding(int family, std::vector<InterfaceForwarding>* out) {
  out->clear();
  const std::string dir = m_root + (family == 6 ? "/proc/sys/net/ipv6/conf/" : "/proc/sys/net/ipv4/conf/");
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Win32FromErrno(errno);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // "all" and "default" hold settings for the whole system and for new interfaces; they are not
    // interfaces themselves.
    if (name == "." || name == ".." || name == "all" || name == "default") continue;
    const unsigned index = ::if_nametoindex(name.c_str());
    // The folder lists names from m_root, while the index comes from the running system; a name
    // without an index there is left out.
    if (index == 0) continue;
    out->push_back({index, readSmall(dir + name + "/forwarding") == "1"});
  }
  ::closedir(d);
  return 0;
}

// Walks the text line by line without copying it. A row must pass the checks on its layout, state
// and hex digits before it is added, so a bad row costs only itself.
std::vector<TcpListener> LinuxNetworkInfo::ParseProcNetTcp(std::string_view text, bool v6) {
  std::vector<TcpListener> out;
  const std::size_t addressChars = v6 ? 32 : 8;
  std::size_t start = text.find('\n');  // the header line
  while (start != std::string_view::npos && start < text.size()) {
    const std::size_t end = text.find('\n', start + 1);
    const std::string_view line = text.substr(start + 1, end == std::string_view::npos ? std::string_view::npos
                                                                                      : end - start - 1);
    // Moved on before the checks below, so that each continue goes to the next line. After the
    // last line it is npos, which ends the loop.
    start = end;
    // "  0: 0100007F:1F90 00000000:0000 0A ..."
    std::size_t i = line.find(':');
    if (i == std::string_view::npos) continue;
    ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    // Guarantees that the address, its colon and four port digits are present, so the indexing
    // below stays inside the line. In the sample row i is 5, the colon is at 13, the port starts
    // at 14, and the spaces at 18 and 32 put the state at 33.
    if (line.size() < i + addressChars + 1 + 4 || line[i + addressChars] != ':') continue;
    const std::string_view hex = line.substr(i, addressChars);
    const std::string_view portHex = line.substr(i + addressChars + 1, 4);
    std::size_t st = line.find(' ', i + addressChars + 5);
    if (st == std::string_view::npos) continue;
    st = line.find(' ', st + 1);  // past the remote address
    if (st == std::string_view::npos || line.substr(st + 1, 2) != "0A") continue;
    unsigned bytes[16] = {};
    bool ok = true;
    // Decodes the digits in printed order, so 0100007F gives 1, 0, 0, 127; the reversal comes
    // later. A character that is not a hex digit clears ok and the row is dropped.
    for (std::size_t b = 0; b < addressChars / 2 && ok; ++b) {
      unsigned v = 0;
      for (std::size_t k = 0; k < 2; ++k) {
        const char c = hex[b * 2 + k];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) ok = false;
        v = v * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
      }
      bytes[b] = v;
    }
    unsigned port = 0;
    // The port is printed as a plain number, so no bytes are swapped: 1F90 runs through 1, 31 and
    // 505 to 8080.
    for (const char c : portHex) {
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) ok = false;
      port = port * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
    }
    if (!ok) continue;
    TcpListener l;
    l.port = static_cast<std::uint16_t>(port);
    if (!v6) {
      // The kernel prints the address as one host-order word: the bytes come reversed.
      l.address = std::to_string(bytes[3]) + "." + std::to_string(bytes[2]) + "." + std::to_string(bytes[1]) + "." +
                  std::to_string(bytes[0]);
    } else {
      // Four host-order words; within each, the bytes come reversed.
      unsigned net[16];
      // The address ::1 is printed with 01000000 as its last word; reversing that word puts the 1
      // in net[15].
      for (int w = 0; w < 4; ++w) {
        for (int k = 0; k < 4; ++k) net[w * 4 + k] = bytes[w * 4 + 3 - k];
      }
      bool zero15 = true;
      for (int k = 0; k < 15; ++k) zero15 = zero15 && net[k] == 0;
      // Only the any-address and loopback are spelled out. Other IPv6 addresses, mapped IPv4 ones
      // included, become the literal "v6", which is not an address to parse or connect to.
      l.address = zero15 && net[15] == 0 ? "::" : zero15 && net[15] == 1 ? "::1" : "v6";
    }
    out.push_back(std::move(l));
  }
  return out;
}

// If the table cannot be opened, *out keeps what it held before; the other queries clear it first.
std::uint32_t LinuxNetworkInfo::TcpListeners(int family, std::vector<TcpListener>* out) {
  const std::string path = m_root + (family == 6 ? "/proc/net/tcp6" : "/proc/net/tcp");
  std::ifstream in(path, std::ios::binary);
  if (!in) return kErrorFileNotFound;
  std::stringstream text;
  text << in.rdbuf();
  *out = ParseProcNetTcp(text.str(), family == 6);
  return 0;
}

// One netlink listener and the eventfd that ends its wait.
struct LinuxNetworkInfo::Watch {
  // The value -1 means not opened, which lets the destructor clean up a Watch whose setup stopped
  // halfway.
  int netlink = -1;
  int stop = -1;
  std::thread thread;

  // The order matters: wake the thread, join it, then close the descriptors. Closing them first
  // would leave the thread polling numbers that the process may already have reused.
  ~Watch() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      while (::write(stop, &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread.join();
    }
    if (netlink >= 0) ::close(netlink);
    if (stop >= 0) ::close(stop);
  }

  // NLMSG_OK, spelled out: the macro compares the header's unsigned length with
  // the signed count left, which clang reports.
  static bool WholeMessage(const nlmsghdr* h, int left) {
    // The remaining size is tested before the header is read. A message shorter than its own
    // header is refused too, since a length of 0 would keep NLMSG_NEXT on the same message.
    return left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
           h->nlmsg_len <= static_cast<unsigned>(left);
  }

  // The thread's body: it sleeps in poll without a limit and calls onChange once for each matching
  // message, so one read may lead to several calls. It returns on a stop signal or an error it
  // cannot retry.
  static void Run(int netlink, int stop, const std::function<void()>& onChange) {
    char buffer[8192];
    pollfd fds[2] = {{netlink, POLLIN, 0}, {stop, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the netlink socket, so waiting messages do not delay the stop.
      if (fds[1].revents != 0) return;
      const ssize_t n = ::recv(netlink, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n < 0 && errno == ENOBUFS) {
        onChange();  // messages were lost: something changed
        continue;
      }
      if (n <= 0) return;
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); WholeMessage(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == RTM_NEWLINK || h->nlmsg_type == RTM_DELLINK || h->nlmsg_type == RTM_NEWADDR ||
            h->nlmsg_type == RTM_DELADDR) {
          onChange();
        }
      }
    }
  }
};

LinuxNetworkInfo::LinuxNetworkInfo(std::string root) : m_root(std::move(root)) {}

LinuxNetworkInfo::~LinuxNetworkInfo() { StopWatching(); }

std::uint32_t LinuxNetworkInfo::WatchChanges(std::function<void()> onChange) {
  auto watch = std::make_unique<Watch>();
  watch->netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  // On this and the later early returns, the Watch destructor closes whatever was opened; no
  // thread has been started by then.
  if (watch->netlink < 0) return Win32FromErrno(errno);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(watch->netlink, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Win32FromErrno(errno);
  }
  watch->stop = ::eventfd(0, EFD_CLOEXEC);
  if (watch->stop < 0) return Win32FromErrno(errno);
  // std::thread keeps its own copy of the callable, so the reference that Run receives stays valid
  // while the thread runs.
  watch->thread = std::thread(&Watch::Run, watch->netlink, watch->stop, std::move(onChange));
  std::lock_guard lock(m_watchesMutex);
  m_watches.push_back(std::move(watch));
  return 0;
}

// Takes the watches out under the lock but joins them outside it, so a callback that is just
// calling WatchChanges can get the lock and finish. It must not be called from onChange, because
// the thread would then join itself. A second call finds an empty list and does nothing.
void LinuxNetworkInfo::StopWatching() {
  std::vector<std::unique_ptr<Watch>> ending;
  {
    std::lock_guard lock(m_watchesMutex);
    ending.swap(m_watches);
  }
  ending.clear();  // each joins its thread
}

}  // namespace vantor::os
