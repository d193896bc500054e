/*
 * Tests the key store that has the host protect a key and keeps the reply in a file of its own
 * under support/keys. A write goes from name check to protect call to file; a read goes from name
 * check to file to unprotect call, and the tests stop each path at different points. They check
 * the text and kind of each failure, whether the host was called, and what the folder holds
 * afterwards. The kind matters most: keyUnusable means the key itself is no good, storeUnreachable
 * that it may still be intact.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "channels/bridge/secure.h"
#include "channels/messenger.h"
#include "core/model/vantor_failure.h"
#include "platform/windows/windows_secure_key_store.h"
#include "support/failure_of.h"
#include "support/fake_host.h"
#include "support/file_bytes.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using vantor::test::answerSecureWithTestTransform;
using vantor::test::failureOf;
using vantor::test::FakeHost;
using vantor::test::runTask;
using vantor::test::testProtect;

namespace {

using Answer = FakeHost::Answer;
using vantor::test::readBytes;
using vantor::test::writeBytes;

const QByteArray kKey = QByteArrayLiteral("0123456789abcdef0123456789abcdef");

// Makes the byte list the channel uses, so expected arguments and host replies compare equal to
// real ones.
Value bytes(const QByteArray& b) { return Value(Value::Bytes(b.begin(), b.end())); }

// Gives only the permission bits, and 0 when the path cannot be examined, so a missing file never
// matches an expected mode.
unsigned modeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777u) : 0u;
}

class WindowsSecureKeyStoreTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  Messenger messenger;
  FakeHost host{messenger};
  WindowsSecureKeyStore store{[this]() -> QCoro::Task<QString> { co_return dir.filePath(QStringLiteral("support")); },
                              MethodChannel(messenger.module(), bridge::secure::kChannel)};

  // Everything in the keys folder, temporaries included.
  QStringList keyFolder() const {
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would show up
    // in the comparisons.
    return QDir(dir.filePath(QStringLiteral("support/keys")))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
  }

  QString keyFile(const QString& name) const {
    return dir.filePath(QStringLiteral("support/keys/") + name + QStringLiteral(".dpapi"));
  }
};

TEST_F(WindowsSecureKeyStoreTest, KeyNamesOutsideTheAllowedSetFailWithoutAHostCall) {
  answerSecureWithTestTransform(host);
  // 62 letters plus two marks make 64, the longest name allowed; the list below begins with 65.
  const QString longest = QString(62, u'a') + QStringLiteral("._");
  ASSERT_EQ(longest.size(), 64);
  runTask(store.write(longest, kKey));
  EXPECT_EQ(runTask(store.read(longest)), std::optional<QByteArray>(kKey));
  // A valid name without a file is no failure: it reads as no key.
  EXPECT_EQ(runTask(store.read(QStringLiteral("A-z.0_9"))), std::nullopt);
  // Taken after the valid calls, so the comparison at the end counts only what the bad names
  // caused.
  const std::size_t callsBefore = host.calls().size();

  // Names become file names, so separators and ".." would lead out of the keys folder. Single dots
  // are allowed, but "a..b" is refused as well.
  for (const QString& name :
       {QString(65, u'a'), QString(), QStringLiteral("a b"), QStringLiteral(" "), QStringLiteral("a\\b"),
        QStringLiteral("a..b"), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("密钥")}) {
    SCOPED_TRACE(name.toStdString());
    for (auto failure : {failureOf<SecureKeyStoreException>(store.read(name)),
                         failureOf<SecureKeyStoreException>(store.write(name, kKey))}) {
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->message(), QStringLiteral("密钥名不合法：") + name);
      EXPECT_EQ(failure->kind(), SecureKeyFailure::keyUnusable);
    }
  }
  EXPECT_EQ(host.calls().size(), callsBefore);
}

TEST_F(WindowsSecureKeyStoreTest, AWrittenKeyFileHoldsExactlyTheHostsReply) {
  answerSecureWithTestTransform(host);
  runTask(store.write(QStringLiteral("state"), kKey));

  const QString path = keyFile(QStringLiteral("state"));
  // The reply is stored as it came, with no header or encoding around it, so a read can send the
  // file's bytes straight back.
  EXPECT_EQ(readBytes(path), testProtect(kKey));
  const std::vector<Value> protectArguments{Value::Map{{"data", bytes(kKey)}}};
  EXPECT_EQ(host.argumentsOf(bridge::secure::kChannel, bridge::secure::kProtect), protectArguments);
  // Only the owner can read the file or enter its folder.
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700u);
  // The finished write leaves no temporary file beside the key.
  EXPECT_EQ(keyFolder(), QStringList{QStringLiteral("state.dpapi")});

  EXPECT_EQ(runTask(store.read(QStringLiteral("state"))), std::optional<QByteArray>(kKey));
  const std::vector<Value> unprotectArguments{Value::Map{{"data", bytes(testProtect(kKey))}}};
  EXPECT_EQ(host.argumentsOf(bridge::secure::kChannel, bridge::secure::kUnprotect), unprotectArguments);
}

TEST_F(WindowsSecureKeyStoreTest, AnEmptyKeyFileFailsWithoutAHostCall) {
  // An empty file is not treated like a missing one: the name has a key on record, but it cannot
  // be used.
  writeBytes(keyFile(QStringLiteral("state")), QByteArray());
  const auto failure = failureOf<SecureKeyStoreException>(store.read(QStringLiteral("state")));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message(), QStringLiteral("密钥文件是空的"));
  EXPECT_EQ(failure->kind(), SecureKeyFailure::keyUnusable);
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(WindowsSecureKeyStoreTest, WithoutTheSecureHandlerBothFailAndNothingIsWritten) {
  // The old key gives the read a file to find, so it gets as far as the missing channel instead of
  // reporting no key.
  writeBytes(keyFile(QStringLiteral("old")), QByteArrayLiteral("blob"));
  host.removeChannel(bridge::secure::kChannel);
  for (auto failure : {failureOf<SecureKeyStoreException>(store.read(QStringLiteral("old"))),
                       failureOf<SecureKeyStoreException>(store.write(QStringLiteral("new"), kKey))}) {
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message(), QStringLiteral("bridge/secure 没有注册"));
    // With no one to ask, the stored key may still be fine, so the kind is not keyUnusable.
    EXPECT_EQ(failure->kind(), SecureKeyFailure::storeUnreachable);
  }
  // The failed write left neither new.dpapi nor a temporary file.
  EXPECT_EQ(keyFolder(), QStringList{QStringLiteral("old.dpapi")});
}

TEST_F(WindowsSecureKeyStoreTest, AFolderThatCannotBeMadeLeavesTheStoreOutOfReach) {
  int asked = 0;
  WindowsSecureKeyStore noFolder{[&asked]() -> QCoro::Task<QString> {
                                   ++asked;
                                   throw VantorFailure(FailureCode::platformCallFailed, QString(),
                                                       QStringLiteral("平台调用失败：directories: create dirs: denied"));
                                   // Never reached, but it makes the lambda a coroutine, so the
                                   // exception comes out when the task is awaited and not at the
                                   // call itself.
                                   co_return QString();
                                 },
                                 MethodChannel(messenger.module(), bridge::secure::kChannel)};
  for (auto failure : {failureOf<SecureKeyStoreException>(noFolder.read(QStringLiteral("k"))),
                       failureOf<SecureKeyStoreException>(noFolder.write(QStringLiteral("k"), kKey))}) {
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message(), QStringLiteral("平台调用失败：directories: create dirs: denied"));
    EXPECT_EQ(failure->kind(), SecureKeyFailure::storeUnreachable);
  }
  // Asked once for each call: a failed folder lookup is not remembered, so a later call could
  // succeed.
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(WindowsSecureKeyStoreTest, HostErrorsAndEmptyOrWrongRepliesHaveTheirTexts) {
  // The read cases need a file, or they would end as no key before reaching the host. The same
  // bytes show later that failed writes changed nothing.
  writeBytes(keyFile(QStringLiteral("k")), QByteArrayLiteral("blob"));
  struct Case {
    bool read;
    Answer answer;
    QString message;
    SecureKeyFailure kind;
  };
  // For reads the error code decides the kind: "unreadable" means the key is lost, while
  // "internal" leaves it possibly intact. An empty reply or one of another type, even a map
  // holding the key, counts as an unusable key. Failed writes are storeUnreachable throughout.
  const Case cases[] = {
      {true, Answer::error("unreadable"), QStringLiteral("DPAPI 解不开（unreadable）："),
       SecureKeyFailure::keyUnusable},
      {true, Answer::error("unreadable", "坏了"), QStringLiteral("DPAPI 解不开（unreadable）：坏了"),
       SecureKeyFailure::keyUnusable},
      {true, Answer::error("internal", "host broke"), QStringLiteral("DPAPI 解不开（internal）：host broke"),
       SecureKeyFailure::storeUnreachable},
      {true, Answer::null(), QStringLiteral("DPAPI 解出来是空的"), SecureKeyFailure::keyUnusable},
      {true, Answer::value(bytes(QByteArray())), QStringLiteral("DPAPI 解出来是空的"), SecureKeyFailure::keyUnusable},
      {true, Answer::value(Value("a text")), QStringLiteral("DPAPI 解出来是空的"), SecureKeyFailure::keyUnusable},
      {true, Answer::value(Value::Map{{"data", bytes(kKey)}}), QStringLiteral("DPAPI 解出来是空的"),
       SecureKeyFailure::keyUnusable},
      {false, Answer::error("protect_failed", "no"), QStringLiteral("DPAPI 加密失败（protect_failed）：no"),
       SecureKeyFailure::storeUnreachable},
      {false, Answer::null(), QStringLiteral("DPAPI 加密回了空"), SecureKeyFailure::storeUnreachable},
      {false, Answer::value(Value("a text")), QStringLiteral("DPAPI 加密回了空"), SecureKeyFailure::storeUnreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    // Queues one answer for the method this case calls, and the call right after uses it up.
    host.push(bridge::secure::kChannel, c.read ? "unprotect" : "protect", c.answer);
    const auto failure = c.read ? failureOf<SecureKeyStoreException>(store.read(QStringLiteral("k")))
                                : failureOf<SecureKeyStoreException>(store.write(QStringLiteral("k"), kKey));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message(), c.message);
    EXPECT_EQ(failure->kind(), c.kind);
  }
  // No failed protect touched the key file.
  EXPECT_EQ(readBytes(keyFile(QStringLiteral("k"))), QByteArrayLiteral("blob"));
  EXPECT_EQ(keyFolder(), QStringList{QStringLiteral("k.dpapi")});
}

TEST_F(WindowsSecureKeyStoreTest, AKeyFileThatCannotBeReadIsAStoreFailure) {
  // Something exists under the name, so this must not be reported as a missing key.
  QDir().mkpath(keyFile(QStringLiteral("k")));  // a folder where the file should be
  const auto failure = failureOf<SecureKeyStoreException>(store.read(QStringLiteral("k")));
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->message().startsWith(QStringLiteral("读不出密钥文件："))) << failure->message().toStdString();
  EXPECT_EQ(failure->kind(), SecureKeyFailure::storeUnreachable);

  // Lets protect succeed, so the write gets as far as the file and fails there.
  answerSecureWithTestTransform(host);
  const auto written = failureOf<SecureKeyStoreException>(store.write(QStringLiteral("k"), kKey));
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(written->message().startsWith(QStringLiteral("写不进密钥文件："))) << written->message().toStdString();
  EXPECT_EQ(keyFolder(), QStringList{QStringLiteral("k.dpapi")});  // still the folder, nothing beside it
}

TEST_F(WindowsSecureKeyStoreTest, WhatIsPlantedAtTheKeyFileIsRefusedNotFollowedOrWaitedOn) {
  const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.dpapi"));
  // The link target has ordinary content, so a refusal comes from how the file is reached and not
  // from what it holds.
  writeBytes(elsewhere, QByteArrayLiteral("blob"));
  struct Case {
    const char* kind;
    std::function<int(const QByteArray&)> plant;
  };
  const QByteArray target = QFile::encodeName(elsewhere);
  // Each kind would do harm if simply opened: the links and the second name lead to a file from
  // elsewhere, the device yields bytes without end, and opening a FIFO waits for a writer.
  const Case cases[] = {
      {"link to a key file", [&](const QByteArray& at) { return ::symlink(target.constData(), at.constData()); }},
      {"dangling link", [](const QByteArray& at) { return ::symlink("/nonexistent/key", at.constData()); }},
      {"second name of a file", [&](const QByteArray& at) { return ::link(target.constData(), at.constData()); }},
      {"link to a device", [](const QByteArray& at) { return ::symlink("/dev/zero", at.constData()); }},
      {"FIFO", [](const QByteArray& at) { return ::mkfifo(at.constData(), 0600); }},
  };
  // No write has run in this test, so the folder has to be made before anything can be planted in
  // it.
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("support/keys"))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const QString path = keyFile(QStringLiteral("k"));
    ::unlink(QFile::encodeName(path).constData());
    // Stops the test if planting failed; otherwise a missing file would be tested instead of this
    // case.
    ASSERT_EQ(c.plant(QFile::encodeName(path)), 0);
    const auto failure = failureOf<SecureKeyStoreException>(store.read(QStringLiteral("k")));
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->message().startsWith(QStringLiteral("读不出密钥文件："))) << failure->message().toStdString();
    // Kept for the user to look at: nothing is taken as lost.
    EXPECT_EQ(failure->kind(), SecureKeyFailure::storeUnreachable);
  }
  // The files were refused before their content was used, so nothing planted was sent to the host.
  EXPECT_TRUE(host.calls().empty());
}

}  // namespace
