/*
 * Checks how a local port is picked for fast mode: the fixed candidate list, the test for a free
 * port, and the choice of the first free one. Real listening sockets on the loopback address
 * provide ports that are surely taken or just released.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/os/fake/fake_basics.h"
#include "host/sysproxy/fast_mode_ports.h"

using vantor::sysproxy::FastModePorts;

namespace {

// A listener on 127.0.0.1, port chosen by the system.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 1);
    // The port was left at 0 for the bind, so the system's choice has to be read back from the
    // socket.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  int port = 0;
};

TEST(FastModePorts, CandidatesInOrder) {
  EXPECT_EQ(FastModePorts::Candidates(),
            (std::vector<std::int32_t>{36500, 36501, 36502, 36503, 36504, 41500, 41501, 41502, 41503, 41504}));
}

TEST(FastModePorts, BindTest) {
  vantor::os::FakeLoopbackNet net;
  Listener taken;
  EXPECT_FALSE(FastModePorts::IsFree(net, taken.port));
  int freePort;
  {
    Listener unused;
    freePort = unused.port;
  }
  EXPECT_TRUE(FastModePorts::IsFree(net, freePort));
  EXPECT_TRUE(FastModePorts::IsFree(net, freePort));  // the test does not hold it
  net.unusable = true;
  // When the network layer cannot run the test, a port counts as free, even one that is taken.
  EXPECT_TRUE(FastModePorts::IsFree(net, taken.port));
}

TEST(FastModePorts, FirstFree) {
  const std::vector<std::int32_t> ports = FastModePorts::Candidates();
  std::vector<bool> bits(ports.size(), false);
  EXPECT_EQ(FastModePorts::FirstFree(ports, bits), -1);
  bits[3] = bits[7] = true;
  // Positions 3 and 7 stand for 36503 and 41502; the earlier one wins.
  EXPECT_EQ(FastModePorts::FirstFree(ports, bits), 36503);
  // Nine flags for ten ports do not match up, so the answer is -1 although every flag is set.
  EXPECT_EQ(FastModePorts::FirstFree(ports, std::vector<bool>(9, true)), -1);
  EXPECT_EQ(FastModePorts::FirstFree({}, {}), -1);
}

}  // namespace
