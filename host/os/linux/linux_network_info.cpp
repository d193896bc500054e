#include "host/os/linux/linux_network_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>

#include "host/os/win_error.h"

namespace vantor::os {
namespace {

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

std::string ueventValue(const std::string& uevent, const std::string& key) {
  std::istringstream in(uevent);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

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
      const unsigned long g = std::strtoul(gateway.c_str(), &end, 16);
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
      if (nextHop.size() != 32 || nextHop == std::string(32, '0')) continue;
      in6_addr a{};
      bool ok = true;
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

std::uint32_t LinuxNetworkInfo::Adapters(std::size_t* /*bufferBytes*/, std::vector<NetAdapter>* out) {
  out->clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return Win32FromErrno(errno);
  const std::string sys = m_root + "/sys/class/net/";
  std::map<std::string, std::size_t> byName;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_name == nullptr) continue;
    const std::string name = i->ifa_name;
    auto found = byName.find(name);
    if (found == byName.end()) {
      NetAdapter a;
      a.name = name;
      a.adapterName = name;
      a.luid = ::if_nametoindex(name.c_str());
      const std::string dir = sys + name;
      const int arphrd = std::atoi(readSmall(dir + "/type").c_str());
      const std::string uevent = readSmall(dir + "/uevent");
      const bool wireless = exists(dir + "/wireless") || exists(dir + "/phy80211");
      const std::string devtype = ueventValue(uevent, "DEVTYPE");
      a.ifType = IfTypeOf(arphrd, wireless, devtype == "wwan");
      const std::string operstate = readSmall(dir + "/operstate");
      const bool running = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
      a.up = operstate == "up" || (operstate == "unknown" && running) || (operstate.empty() && running);
      char driver[512] = {};
      const ssize_t n = ::readlink((dir + "/device/driver").c_str(), driver, sizeof driver - 1);
      a.description = n > 0 ? baseName(std::string(driver, static_cast<std::size_t>(n)))
                            : (!devtype.empty() ? devtype : (a.ifType == 24 ? "loopback" : a.ifType == 53 ? "tun" : "virtual"));
      byName[name] = out->size();
      out->push_back(std::move(a));
      found = byName.find(name);
    }
    NetAdapter& a = (*out)[found->second];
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

}  // namespace vantor::os
