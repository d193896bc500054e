#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/async/worker_future.h"
#include "platform/desktop/child_process_environment.h"
#include "platform/windows/update_process_launcher.h"

namespace vantor {
namespace {

// A value no UTF-8 decoder keeps: a stray byte, a cut sequence, an encoded
// surrogate, around text that is well formed.
const std::string kUserBytes = "\xff" "a\xc3(\xe2\x82\xac\xed\xa0\x80" "b\x80";

// Fields of /proc/<pid>/stat after the command's name, from the third on.
std::vector<std::string> statFields(const QByteArray& stat) {
  std::istringstream rest(stat.mid(stat.lastIndexOf(')') + 2).toStdString());
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The scheduling the test's own loop thread runs with, as /proc reports it.
std::pair<std::string, std::string> ownNiceAndPolicy() {
  QFile stat(QStringLiteral("/proc/thread-self/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return {};
  const std::vector<std::string> fields = statFields(stat.readAll());
  return {fields.at(19 - 3), fields.at(41 - 3)};
}

// An update's program started from a worker, as the installers may be: it
// gets the user's environment byte for byte, and the loop's scheduling, not
// the worker's lowered one.
TEST(UpdateProcessStartFromAWorker, GetsTheEnvironmentsBytesAndTheLoopsScheduling) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  ::setenv("VANTOR_USER_BYTES", kUserBytes.c_str(), 1);
  const QProcessEnvironment environment = childProcessEnvironment();
  ::unsetenv("VANTOR_USER_BYTES");

  std::unique_ptr<UpdateProcess> process;
  runOnWorker([&] {
    const UpdateProcessStart start{QStringLiteral("/bin/sh"),
                                   {QStringLiteral("-c"),
                                    QStringLiteral("printf %s \"$VANTOR_USER_BYTES\" > bytes; cat /proc/self/stat > stat")},
                                   folder.path(), environment};
    process = UpdateProcessLauncher::local().start(start);
  }).waitForFinished();
  ASSERT_NE(process, nullptr);

  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(process->pid()), 0));
  ASSERT_GE(ended, 0);
  pollfd end{ended, POLLIN, 0};
  // The script ends by itself; the limit only keeps a hang from stalling the run.
  ASSERT_EQ(::poll(&end, 1, 120'000), 1);
  ::close(ended);
  EXPECT_EQ(process->exitCode(), 0);

  QFile bytes(folder.filePath(QStringLiteral("bytes")));
  ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
  EXPECT_EQ(bytes.readAll().toStdString(), kUserBytes);
  QFile stat(folder.filePath(QStringLiteral("stat")));
  ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
  const std::vector<std::string> fields = statFields(stat.readAll());
  ASSERT_GT(fields.size(), 41u - 3);
  const auto [nice, policy] = ownNiceAndPolicy();
  EXPECT_EQ(fields[19 - 3], nice);
  EXPECT_EQ(fields[41 - 3], policy);
}

}  // namespace
}  // namespace vantor
