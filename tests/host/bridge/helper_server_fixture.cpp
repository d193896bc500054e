#include "helper_server_fixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "host/os/fake/fake_host_services.h"

namespace vantor::test {

// Keeps the short timings but puts the three pipe budgets back to their product defaults.
os::TimingPolicy realClockTiming() {
  os::TimingPolicy t = os::FakeHostServices::ShortTiming();
  const os::TimingPolicy product;
  t.pipeFirstWriteMs = product.pipeFirstWriteMs;
  t.pipeCallMs = product.pipeCallMs;
  t.pipeStartCallMs = product.pipeStartCallMs;
  return t;
}

// send may take part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an error
// return, where SIGPIPE would end the test process.
void writeAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Blocks until the peer closes or the read fails; the bytes are discarded.
void drain(int fd) {
  char buffer[4096];
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
}

std::string cmdOf(const std::string& line) {
  const std::size_t at = line.find("\"cmd\":\"");
  if (at == std::string::npos) return {};
  // 7 is the length of the searched text "cmd":" with its three quotes, so start is the first
  // character of the value.
  const std::size_t start = at + 7;
  return line.substr(start, line.find('"', start) - start);
}

TestServer::TestServer(const std::string& dir, Handler handler, bool accepting, int backlog)
    : m_handler(std::move(handler)) {
  m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = dir + "/Vantor-helper";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(m_fd, backlog);
  // Without the thread, clients can still connect into the backlog but get no reply, and
  // waitConnections or waitLines would block.
  if (accepting) m_thread = std::thread([this] { serve(); });
}

TestServer::~TestServer() {
  ::shutdown(m_fd, SHUT_RDWR);
  // The shutdown above makes the blocked accept fail, which ends serve; the descriptor is closed
  // after the join, so the thread never uses a closed one.
  if (m_thread.joinable()) m_thread.join();
  ::close(m_fd);
}

void TestServer::waitConnections(int n) {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [&] { return m_connections >= n; });
}

void TestServer::waitLines(int n) {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [&] { return static_cast<int>(m_lines.size()) >= n; });
}

std::vector<std::string> TestServer::lines() {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

int TestServer::connections() {
  std::lock_guard lock(m_mutex);
  return m_connections;
}

void TestServer::serve() {
  while (true) {
    const int client = ::accept(m_fd, nullptr, nullptr);
    if (client < 0) return;
    std::string buffer;
    char chunk[65536];
    bool gotLine = false;
    while (true) {
      const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      const std::size_t lf = buffer.find('\n');
      if (lf != std::string::npos) {
        // Drops the line feed and whatever followed it; one request is read per connection.
        buffer.resize(lf);
        gotLine = true;
        break;
      }
    }
    {
      std::lock_guard lock(m_mutex);
      if (gotLine) m_lines.push_back(buffer);
    }
    m_cv.notify_all();
    // Runs without the lock, so the handler may call lines() or connections().
    if (gotLine) m_handler(client, buffer);
    ::close(client);
    {
      std::lock_guard lock(m_mutex);
      // Counted after the handler and the close, so waitConnections waits for finished
      // connections, while waitLines can return while the handler is still running.
      ++m_connections;
    }
    m_cv.notify_all();
  }
}

}  // namespace vantor::test
