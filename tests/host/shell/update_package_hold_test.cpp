/*
 * Checks that an update package, once held, stays readable under its token whatever later happens
 * to its path. Each test works in a fresh temporary folder, calls the hold through the module end
 * of a messenger as the module would, and reads the held file directly from the host object.
 * Refusals come back as successful calls with a null result, so the tests look at the result as
 * well as the status.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "channels/bridge/guard.h"
#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "host/os/file_system.h"
#include "host/os/linux/linux_file_system.h"
#include "host/shell/update_package_hold.h"
#include "support/run_task.h"

using vantor::Messenger;
using vantor::MethodChannel;
using vantor::MethodResult;
using vantor::Value;
using vantor::host::UpdatePackageHold;
using vantor::test::runTask;

namespace {

class UpdateHold : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array.
    char pattern[] = "/tmp/vantor-hold-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_package = m_root + "/Vantor-setup.exe";
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before a test opens it.
    std::ofstream(m_package) << "original package";
    m_hold.Register(m_messenger.host());
    // Registering a second time must do no harm; every test here runs on a hold registered twice.
    m_hold.Register(m_messenger.host());
  }
  void TearDown() override { std::system(("rm -rf '" + m_root + "'").c_str()); }

  MethodResult call(const std::string& method, Value argument) {
    return runTask(MethodChannel(m_messenger.module(), vantor::bridge::guard::kChannel).invokeMethod(method, std::move(argument)));
  }
  // Returns a marker instead of failing, so a comparison shows what went wrong. The buffer takes
  // 64 bytes and is cut to the count read, which is 16 for "original package".
  std::string readHeld(const std::string& token) {
    vantor::os::File* file = m_hold.Held(token);
    if (file == nullptr) return "<none>";
    std::string text(64, '\0');
    std::size_t got = 0;
    if (file->ReadAt(0, text.data(), text.size(), &got) != 0) return "<error>";
    text.resize(got);
    return text;
  }

  std::string m_root;
  std::string m_package;
  Messenger m_messenger;
  UpdatePackageHold m_hold{std::make_shared<vantor::os::LinuxFileSystem>()};
};

// Releasing token 1 does not free its number: the next hold gets 2. Holding the same path again
// gives a separate token, and both stay readable.
TEST_F(UpdateHold, TokensCountUpAndAreNeverReused) {
  const MethodResult first = call("holdUpdate", Value(m_package));
  ASSERT_TRUE(first.isSuccess());
  EXPECT_EQ(first.result, Value("1"));
  EXPECT_TRUE(call("releaseUpdate", Value("1")).isSuccess());
  EXPECT_EQ(m_hold.Held("1"), nullptr);
  EXPECT_EQ(call("holdUpdate", Value(m_package)).result, Value("2"));
  EXPECT_EQ(call("holdUpdate", Value(m_package)).result, Value("3"));
  EXPECT_EQ(readHeld("2"), "original package");
  EXPECT_EQ(readHeld("3"), "original package");
}

TEST_F(UpdateHold, RefusedHoldsAnswerNullAndLeaveTheCounter) {
  // The explicit length 3 keeps the zero byte inside the string; without it the value would be
  // just "a".
  const Value arguments[] = {Value(m_root + "/missing.exe"), Value(""), Value(42), Value(), Value(std::string("a\0b", 3))};
  for (const Value& argument : arguments) {
    const MethodResult result = call("holdUpdate", argument);
    ASSERT_TRUE(result.isSuccess());
    EXPECT_TRUE(result.result.isNull());
  }
  // The first accepted hold still gets 1, so the refusals used up no number.
  EXPECT_EQ(call("holdUpdate", Value(m_package)).result, Value("1"));
}

TEST_F(UpdateHold, OnlyARegularFileIsHeld) {
  const std::string fifo = m_root + "/fifo.exe";
  const std::string folder = m_root + "/folder.exe";
  const std::string link = m_root + "/link.exe";
  const std::string device = m_root + "/device.exe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // would block the loop for ever
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // This link leads to a good package and is refused even so: the path itself must be a regular
  // file, not merely its target.
  ASSERT_EQ(::symlink(m_package.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
  for (const std::string& path : {fifo, folder, link, device}) {
    const MethodResult result = call("holdUpdate", Value(path));
    ASSERT_TRUE(result.isSuccess()) << path;
    EXPECT_TRUE(result.result.isNull()) << path;
  }
  EXPECT_EQ(call("holdUpdate", Value(m_package)).result, Value("1"));
}

TEST_F(UpdateHold, ReleasesAnswerNullWhateverTheyName) {
  ASSERT_EQ(call("holdUpdate", Value(m_package)).result, Value("1"));
  // In turn: a held token, the same one already released, a number instead of a string, a token
  // never given out, and no value.
  for (const Value& argument : {Value("1"), Value("1"), Value(1), Value("9"), Value()}) {
    const MethodResult result = call("releaseUpdate", argument);
    ASSERT_TRUE(result.isSuccess());
    EXPECT_TRUE(result.result.isNull());
  }
  EXPECT_TRUE(call("inspectUpdate", Value("1")).isNotImplemented());
}

TEST_F(UpdateHold, HeldDescriptorKeepsTheOriginalBytes) {
  ASSERT_EQ(call("holdUpdate", Value(m_package)).result, Value("1"));
  // Unlinking removes only the name; the open descriptor keeps the file's data alive.
  ASSERT_EQ(::unlink(m_package.c_str()), 0);
  EXPECT_EQ(readHeld("1"), "original package");

  // The old name is gone, so this makes a new file and cannot overwrite the bytes behind token 1.
  std::ofstream(m_package) << "second package";
  ASSERT_EQ(call("holdUpdate", Value(m_package)).result, Value("2"));
  const std::string swapped = m_root + "/swapped";
  std::ofstream(swapped) << "swapped in";
  // The rename puts another file under the package's name, while token 2 still refers to the one
  // it opened.
  ASSERT_EQ(::rename(swapped.c_str(), m_package.c_str()), 0);
  EXPECT_EQ(readHeld("2"), "second package");
  EXPECT_EQ(readHeld("1"), "original package");
}

}  // namespace
