#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/async/worker_future.h"
#include "host/os/linux/qt_detached_launcher.h"

namespace {

// Fields of a /proc stat line after the command's name, from the third on.
std::vector<std::string> statFields(const std::string& stat) {
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// A program started from a worker, as a job may: it gets the user's
// environment byte for byte, and the loop's scheduling, not the worker's
// lowered one, though it outlives the client.
TEST(QtDetachedLauncher, AProgramStartedFromAWorkerGetsTheEnvironmentsBytesAndTheLoopsScheduling) {
  char pattern[] = "/tmp/vantor-detached-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string report = folder + "/report";
  ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
  const int reader = ::open(report.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  const std::string userBytes = "\xff" "a\xc3(\xe2\x82\xac\xed\xa0\x80" "b\x80";
  ::setenv("VANTOR_USER_BYTES", userBytes.c_str(), 1);
  bool started = false;
  vantor::runOnWorker([&] {
    started = vantor::os::QtDetachedLauncher().Start(
        {"sh", "-c", "{ printf '%s\\n' \"$VANTOR_USER_BYTES\"; cat /proc/self/stat; } > '" + report + "'"});
  }).waitForFinished();
  ::unsetenv("VANTOR_USER_BYTES");
  ASSERT_TRUE(started);

  // Until the program closes its end; the limit only keeps a hang from stalling the run.
  std::string out;
  while (true) {
    pollfd ready{reader, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 120'000), 1) << out;
    char chunk[4096];
    const ssize_t got = ::read(reader, chunk, sizeof chunk);
    if (got > 0) out.append(chunk, static_cast<std::size_t>(got));
    if (got == 0 && !out.empty()) break;
  }
  ::close(reader);
  std::system(("rm -rf '" + folder + "'").c_str());

  const std::size_t lineEnd = out.find('\n');
  ASSERT_NE(lineEnd, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, lineEnd), userBytes);
  const std::vector<std::string> program = statFields(out.substr(lineEnd + 1));
  std::ifstream ownStat("/proc/thread-self/stat");
  std::string ownLine;
  std::getline(ownStat, ownLine);
  const std::vector<std::string> own = statFields(ownLine);
  ASSERT_GT(program.size(), 41u - 3);
  ASSERT_GT(own.size(), 41u - 3);
  EXPECT_EQ(program[19 - 3], own[19 - 3]) << "nice";
  EXPECT_EQ(program[41 - 3], own[41 - 3]) << "policy";
}

}  // namespace
