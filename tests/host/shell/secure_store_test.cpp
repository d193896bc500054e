/*
 * Checks SecureStoreChannel end to end: calls go in on the module side of a Messenger and are
 * answered by KeyFileDataProtection working on real files in a temporary folder. The fixture
 * builds a fresh pair for each test, and the first "protect" creates the key file that later steps
 * damage, move or inspect. Some tests go past the channel to m_protection, to see raw error
 * numbers or to open blobs the channel would refuse for their size. The last test opens a blob in
 * Python, so the stored format is pinned independently of the C++ reader.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "channels/bridge/secure.h"
#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "host/os/linux/key_file_data_protection.h"
#include "host/shell/secure_store_channel.h"
#include "support/run_task.h"

using vantor::Messenger;
using vantor::MethodChannel;
using vantor::MethodResult;
using vantor::Value;
using vantor::host::SecureStoreChannel;
using vantor::os::KeyFileDataProtection;
using vantor::test::runTask;

namespace {

class SecureStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/vantor-secure-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
    // Neither level exists yet; the key file tests rely on the protection creating the folder
    // itself, with mode 0700.
    m_folder = m_root + "/data/vantor";
    m_protection = std::make_shared<KeyFileDataProtection>(m_folder);
    m_channel = std::make_unique<SecureStoreChannel>(m_protection);
    m_channel->Register(m_messenger.host());
  }
  void TearDown() override { std::system(("rm -rf '" + m_root + "'").c_str()); }

  MethodResult call(const std::string& method, Value argument) {
    return runTask(MethodChannel(m_messenger.module(), vantor::bridge::secure::kChannel).invokeMethod(method, std::move(argument)));
  }
  static Value dataOf(Value::Bytes bytes) { return Value(Value::Map{{"data", Value(std::move(bytes))}}); }
  // Repeatable test bytes: i * 7 + 3 cut to eight bits gives 3, 10, 17 and so on, wrapping from
  // 255 at index 36 to 6 at index 37. Equal sizes give equal content, so a test can call it again
  // instead of keeping the plain bytes.
  static Value::Bytes pattern(std::size_t size) {
    Value::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
  }

  std::string m_root;
  std::string m_folder;
  Messenger m_messenger;
  std::shared_ptr<KeyFileDataProtection> m_protection;
  std::unique_ptr<SecureStoreChannel> m_channel;
};

TEST_F(SecureStore, ProtectThenUnprotectGivesTheBytesBack) {
  // The largest input whose protected form still fits the input limit.
  const std::size_t largestRoundTrip = SecureStoreChannel::kMaxInput - 40;
  for (std::size_t size : {std::size_t{1}, std::size_t{32}, largestRoundTrip}) {
    const Value::Bytes plain = pattern(size);
    const MethodResult sealed = call("protect", dataOf(plain));
    ASSERT_TRUE(sealed.isSuccess()) << sealed.debugText();
    const Value::Bytes* blob = sealed.result.asBytes();
    ASSERT_NE(blob, nullptr);
    // The 40 extra bytes are a 12-byte header, a 12-byte nonce and a 16-byte GCM tag; the
    // ciphertext is as long as the input. A 1-byte input therefore becomes 41 bytes.
    EXPECT_EQ(blob->size(), size + 40);
    const MethodResult opened = call("unprotect", dataOf(*blob));
    ASSERT_TRUE(opened.isSuccess()) << opened.debugText();
    EXPECT_EQ(*opened.result.asBytes(), plain);
  }
}

TEST_F(SecureStore, ExactlyTheLimitIsAccepted) {
  // The blob comes out 40 bytes over kMaxInput, so "unprotect" on the channel would turn it down
  // by size. That is why it is opened through m_protection directly.
  const MethodResult sealed = call("protect", dataOf(pattern(SecureStoreChannel::kMaxInput)));
  ASSERT_TRUE(sealed.isSuccess()) << sealed.debugText();
  std::vector<std::uint8_t> plain;
  ASSERT_EQ(m_protection->Unprotect(*sealed.result.asBytes(), &plain), 0u);
  EXPECT_EQ(plain, pattern(SecureStoreChannel::kMaxInput));
}

TEST_F(SecureStore, BadInputsGetTheMethodsCode) {
  struct Case {
    std::string method;
    Value argument;
    std::string code;
    std::string message;
  };
  // The code depends on the method, the message on the cause. Oversized, empty, missing and
  // wrongly typed data all end as "bad input size". The 80-byte case has an acceptable size, so it
  // gets as far as the protection, which rejects it because it starts with byte 3 and not with the
  // blob's header.
  const Case cases[] = {
      {"protect", dataOf(pattern(65537)), "protect_failed", "bad input size"},
      {"unprotect", dataOf(pattern(65537)), "unreadable", "bad input size"},
      {"protect", dataOf({}), "protect_failed", "bad input size"},
      {"unprotect", dataOf({}), "unreadable", "bad input size"},
      {"protect", Value(pattern(5)), "protect_failed", "bad input size"},
      {"protect", Value(Value::Map{{"data", Value("text")}}), "protect_failed", "bad input size"},
      {"unprotect", Value(), "unreadable", "bad input size"},
      {"unprotect", dataOf(pattern(80)), "unreadable", "DPAPI error 13"},
  };
  for (const Case& c : cases) {
    const MethodResult result = call(c.method, c.argument);
    ASSERT_TRUE(result.isError()) << result.debugText();
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.message, c.message);
  }
  // Method names are matched exactly, including case, and an unknown one is reported as not
  // implemented rather than as an error with a code.
  EXPECT_TRUE(call("wipe", dataOf(pattern(4))).isNotImplemented());
  EXPECT_TRUE(call("Protect", Value()).isNotImplemented());
}

TEST_F(SecureStore, TamperedBlobsAreUnreadable) {
  // The bytes are copied within this statement, because the result that owns them is a temporary
  // and is gone at the semicolon.
  const Value::Bytes blob = *call("protect", dataOf(pattern(100))).result.asBytes();
  // One offset for each part of the 140-byte blob: 0 is in the header, 12 is the first nonce byte,
  // 30 lies in the ciphertext (24 to 123) and the last byte belongs to the tag. A single flipped
  // bit in any of them must give the same error.
  for (std::size_t at : {std::size_t{0}, std::size_t{12}, std::size_t{30}, blob.size() - 1}) {
    Value::Bytes bad = blob;
    bad[at] ^= 1;
    const MethodResult result = call("unprotect", dataOf(bad));
    EXPECT_EQ(result.message, "DPAPI error 13") << at;
  }
}

TEST_F(SecureStore, KeyFileIsPrivateAndTheOnlyKey) {
  const Value::Bytes blob = *call("protect", dataOf(pattern(16))).result.asBytes();
  struct stat st{};
  ASSERT_EQ(::stat(m_folder.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(m_protection->keyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  // A second store over the same folder uses the same key.
  KeyFileDataProtection again(m_folder);
  std::vector<std::uint8_t> plain;
  ASSERT_EQ(again.Unprotect(blob, &plain), 0u);
  EXPECT_EQ(plain, pattern(16));

  // With the key gone the blob can't be opened by anything, so the verdict is "unreadable" and not
  // "unprotect_failed", which is kept for a key that exists but can't be reached.
  ASSERT_EQ(::unlink(m_protection->keyPath().c_str()), 0);
  const MethodResult result = call("unprotect", dataOf(blob));
  EXPECT_EQ(result.code, "unreadable");
}

TEST_F(SecureStore, BrokenKeyFileIsAnErrorAndStaysUntouched) {
  ASSERT_TRUE(call("protect", dataOf(pattern(8))).isSuccess());
  // Sealed while the key is still whole, so the later "unreadable" comes from the damaged key and
  // not from a bad blob.
  const Value::Bytes blob = *call("protect", dataOf(pattern(8))).result.asBytes();
  { std::ofstream(m_protection->keyPath(), std::ios::trunc) << "short"; }
  MethodResult result = call("protect", dataOf(pattern(8)));
  EXPECT_EQ(result.code, "protect_failed");
  EXPECT_EQ(result.message, "DPAPI error 13");
  EXPECT_EQ(call("unprotect", dataOf(blob)).code, "unreadable");
  std::ifstream in(m_protection->keyPath());
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A key of the wrong length must not be replaced by a new one, not even by "protect": the file
  // still holds the five bytes written above.
  EXPECT_EQ(content, "short");

  ASSERT_EQ(::unlink(m_protection->keyPath().c_str()), 0);
  ASSERT_EQ(::mkdir(m_protection->keyPath().c_str(), 0700), 0);
  result = call("protect", dataOf(pattern(8)));
  EXPECT_EQ(result.code, "protect_failed");
  // The exact number is left open here; what matters is that a failure never reports itself as
  // error 0.
  EXPECT_NE(result.message, std::optional<std::string>("DPAPI error 0"));
  struct stat st{};
  ASSERT_EQ(::stat(m_protection->keyPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Only bytes that fail to open are "unreadable": the module sets its state file aside on that verdict.
TEST_F(SecureStore, AKeyFileThatCannotBeReadIsAFailureToReachIt) {
  const Value::Bytes blob = *call("protect", dataOf(pattern(24))).result.asBytes();
  const std::string key = m_protection->keyPath();
  const std::string aside = m_root + "/key.aside";
  struct Case {
    const char* what;
    std::string breakIt;
    std::string mendIt;
    std::string message;
    bool asRootToo;
  };
  // Each case pairs a shell command that puts the key out of reach with one that restores the same
  // file, so the blob made above must open again afterwards.
  const Case cases[] = {
      {"key is a folder", "mv '" + key + "' '" + aside + "' && mkdir '" + key + "'",
       "rmdir '" + key + "' && mv '" + aside + "' '" + key + "'", "DPAPI error 1920", true},
      {"key folder is a file", "mv '" + m_folder + "' '" + aside + "' && touch '" + m_folder + "'",
       "rm '" + m_folder + "' && mv '" + aside + "' '" + m_folder + "'", "DPAPI error 3", true},
      {"key not readable", "chmod 000 '" + key + "'", "chmod 600 '" + key + "'", "DPAPI error 5", false},
  };
  for (const Case& c : cases) {
    if (!c.asRootToo && ::geteuid() == 0) continue;  // root reads it anyway
    ASSERT_EQ(std::system(c.breakIt.c_str()), 0) << c.what;
    const MethodResult result = call("unprotect", dataOf(blob));
    // Mended before the results are checked, so the next case starts from a whole key whatever
    // this one returned.
    ASSERT_EQ(std::system(c.mendIt.c_str()), 0) << c.what;
    EXPECT_EQ(result.code, "unprotect_failed") << c.what;
    EXPECT_EQ(result.message, c.message) << c.what;
    // Still the same key once it can be read again.
    EXPECT_TRUE(call("unprotect", dataOf(blob)).isSuccess()) << c.what;
  }
}

TEST_F(SecureStore, OnlyAPlainKeyFileOfOneNameIsRead) {
  ASSERT_TRUE(call("protect", dataOf(pattern(8))).isSuccess());  // makes the key
  const std::string key = m_protection->keyPath();
  // The real key is moved here, so the symlink and the hard link below lead to perfectly usable
  // key bytes. They are refused for the kind of file they are, not for their content.
  const std::string kept = m_root + "/kept.key";
  ASSERT_EQ(::rename(key.c_str(), kept.c_str()), 0);
  const struct {
    const char* name;
    std::function<int()> plant;
  } cases[] = {
      // A FIFO would block the reader for ever.
      {"fifo", [&] { return ::mkfifo(key.c_str(), 0600); }},
      {"symlink", [&] { return ::symlink(kept.c_str(), key.c_str()); }},
      {"hard link", [&] { return ::link(kept.c_str(), key.c_str()); }},
      {"directory", [&] { return ::mkdir(key.c_str(), 0700); }},
  };
  // Each round plants one thing at the key path and clears it at the end with both rmdir and
  // unlink; one of the two fails, depending on what was planted, so their results are ignored.
  for (const auto& c : cases) {
    ASSERT_EQ(c.plant(), 0) << c.name;
    std::vector<std::uint8_t> out;
    EXPECT_EQ(m_protection->Protect(pattern(8), &out), 1920u) << c.name;
    struct stat st{};
    // lstat looks at the symlink itself, where stat would follow it to the kept key.
    EXPECT_EQ(::lstat(key.c_str(), &st), 0) << c.name << ": left as it was";
    ::rmdir(key.c_str());
    ::unlink(key.c_str());
  }
}

TEST_F(SecureStore, DocumentedFormatDecryptsWithTheKeyFileAlone) {
  const Value::Bytes plain = pattern(300);
  const Value::Bytes blob = *call("protect", dataOf(plain)).result.asBytes();
  const std::string blobPath = m_root + "/blob.bin";
  {
    // The inner scope closes the stream, so the whole blob is on disk before Python opens it.
    std::ofstream out(blobPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  }
  // Reads the layout by hand. With the 6-byte name, "at" is 12, the nonce is bytes 12 to 23, and
  // the remaining 316 bytes are 300 of ciphertext plus the tag. kLabel goes in as the associated
  // data and sits inside a quoted Python literal, so a quote or backslash in it would break the
  // script.
  const std::string script =
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "key = open(sys.argv[1], 'rb').read()\n"
      "blob = open(sys.argv[2], 'rb').read()\n"
      "assert blob[:4] == b'VNTP' and blob[4] == 1\n"
      "n = blob[5]\n"
      "assert blob[6:6 + n] == b'Vantor'\n"
      "at = 6 + n\n"
      "plain = AESGCM(key).decrypt(blob[at:at + 12], blob[at + 12:], b'" +
      std::string(KeyFileDataProtection::kLabel) + "')\n"
      "sys.stdout.buffer.write(plain)\n";
  const std::string scriptPath = m_root + "/open.py";
  std::ofstream(scriptPath) << script;
  const std::string command = "python3 '" + scriptPath + "' '" + m_protection->keyPath() + "' '" + blobPath + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  Value::Bytes out;
  // An int, so that EOF stays distinct from the byte 0xFF.
  int c;
  while ((c = std::fgetc(pipe)) != EOF) out.push_back(static_cast<std::uint8_t>(c));
  // A failed assert, a failed decryption or a missing Python package ends the script with a
  // non-zero status, which shows up here.
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(out, plain);
}

}  // namespace
