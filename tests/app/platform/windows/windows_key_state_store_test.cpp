/*
 * Checks what a later run of the encrypted state store sees of a state saved by an earlier one. A
 * run is a ClientRun with its own messenger, fake host, key store and state store; the support
 * folder on disk carries the state across, while the fixture shares its clock and log between
 * runs. Within a run the host's answers are set first, then the store is loaded, then updated. The
 * tests differ in what the later host does with the key: it opens it, has no secure channel, or
 * answers with an error.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "channels/bridge/secure.h"
#include "channels/messenger.h"
#include "core/storage/encrypted_file_state_store.h"
#include "platform/windows/windows_secure_key_store.h"
#include "support/fake_clock.h"
#include "support/fake_host.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/file_bytes.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using vantor::test::answerSecureWithTestTransform;
using vantor::test::FakeClock;
using vantor::test::FakeDiagnosticLog;
using vantor::test::FakeHost;
using vantor::test::runTask;
using vantor::test::readBytes;

namespace {

// Accepts whatever rule it is given, so the store's rule check never turns one down here.
bool allRules(const UserRule&) { return true; }

// Replaces the whole subscription list instead of appending, so the result holds one entry
// whatever the state held before.
PersistedState withSubscription(const PersistedState& state) {
  SubscriptionSource source;
  source.id = QStringLiteral("S1");
  source.url = QStringLiteral("https://panel.example/sub");
  return state.copyWith({.subscriptions = QList<SubscriptionSource>{source}});
}

// The state store of one run, keeping its key through the host on bridge::secure::kChannel.
struct ClientRun {
  // Members are built in this order and each depends on earlier ones: the host and the key channel
  // use the messenger, and the store uses the keys.
  Messenger messenger;
  FakeHost host;
  WindowsSecureKeyStore keys;
  EncryptedFileStateStore store;

  // The folder lambda copies support, because the tests pass a temporary string that is gone by
  // the time the key store asks for the folder.
  ClientRun(const QString& support, FakeClock& clock, FakeDiagnosticLog& log)
      : host(messenger),
        keys([support]() -> QCoro::Task<QString> { co_return support; }, MethodChannel(messenger.module(), bridge::secure::kChannel)),
        store(
            support, keys, log, clock, [] { return EncryptedFileStateStore::randomId(); }, &allRules) {}
};

class WindowsKeyStateStoreTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  FakeClock clock;
  FakeDiagnosticLog log;

  QString support() const { return dir.filePath(QStringLiteral("support")); }
  QString statePath() const {
    return QDir(support()).filePath(QString::fromLatin1(EncryptedFileStateStore::kFileName));
  }
};

TEST_F(WindowsKeyStateStoreTest, AStateWrittenInOneRunIsReadInTheNext) {
  {
    ClientRun first(support(), clock, log);
    answerSecureWithTestTransform(first.host);
    // Nothing has been saved yet, and that counts as ok, not as a failure.
    ASSERT_EQ(runTask(first.store.load()).status, StateLoadStatus::ok);
    runTask(first.store.update(withSubscription));
    // One protect call covers the load and the update together, so the key is not protected again
    // at each save.
    EXPECT_EQ(first.host.callCount(bridge::secure::kChannel, bridge::secure::kProtect), 1u);
  }
  ClientRun second(support(), clock, log);
  answerSecureWithTestTransform(second.host);
  const StateLoadResult loaded = runTask(second.store.load());
  EXPECT_EQ(loaded.status, StateLoadStatus::ok);
  ASSERT_EQ(loaded.state.subscriptions.size(), 1);
  EXPECT_EQ(loaded.state.subscriptions[0].url, QStringLiteral("https://panel.example/sub"));
  EXPECT_EQ(second.host.callCount(bridge::secure::kChannel, bridge::secure::kUnprotect), 1u);
}

TEST_F(WindowsKeyStateStoreTest, AHostWithoutTheSecureHandlerLeavesTheStateFileUntouched) {
  {
    ClientRun first(support(), clock, log);
    answerSecureWithTestTransform(first.host);
    runTask(first.store.load());
    runTask(first.store.update(withSubscription));
  }
  const QByteArray before = readBytes(statePath());
  ASSERT_FALSE(before.isEmpty());

  ClientRun second(support(), clock, log);
  // Removed before load, so the saved key exists on disk but nothing can open it.
  second.host.removeChannel(bridge::secure::kChannel);
  const StateLoadResult loaded = runTask(second.store.load());
  EXPECT_EQ(loaded.status, StateLoadStatus::unavailable);
  EXPECT_TRUE(loaded.state.subscriptions.isEmpty());
  // The update has to throw: this run holds an empty state, and saving it would replace the
  // subscription that could not be read.
  EXPECT_THROW(runTask(second.store.update(withSubscription)), std::exception);
  EXPECT_EQ(readBytes(statePath()), before);
  // QDir::Files leaves out subfolders, so the keys folder does not count; a set-aside copy or a
  // temporary beside the state file would.
  EXPECT_EQ(QDir(support()).entryList(QDir::Files),
            QStringList{QString::fromLatin1(EncryptedFileStateStore::kFileName)});
}

TEST_F(WindowsKeyStateStoreTest, AKeyTheHostCannotOpenSetsTheFileAsideAndANewKeyTakesOver) {
  {
    ClientRun first(support(), clock, log);
    answerSecureWithTestTransform(first.host);
    runTask(first.store.load());
    runTask(first.store.update(withSubscription));
  }
  const QByteArray before = readBytes(statePath());
  {
    ClientRun second(support(), clock, log);
    answerSecureWithTestTransform(second.host);
    // Overrides only the unprotect answer set just above. Protect still works, which the update
    // below needs to store a new key.
    second.host.setFallback(bridge::secure::kChannel, bridge::secure::kUnprotect,
                            [](const Value&) { return FakeHost::Answer::error("unreadable"); });
    const StateLoadResult loaded = runTask(second.store.load());
    EXPECT_EQ(loaded.status, StateLoadStatus::unreadable);
    const QStringList aside = QDir(support()).entryList({QStringLiteral("state.json.enc.unreadable-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    // The set-aside file keeps the old bytes unchanged, so the old state could still be opened if
    // its key became usable again.
    EXPECT_EQ(readBytes(QDir(support()).filePath(aside[0])), before);
    runTask(second.store.update(withSubscription));
  }
  ClientRun third(support(), clock, log);
  answerSecureWithTestTransform(third.host);
  // The subscription found here comes from the second run's update; reading it as ok shows that
  // the file and the new key belong together.
  const StateLoadResult reread = runTask(third.store.load());
  EXPECT_EQ(reread.status, StateLoadStatus::ok);
  EXPECT_EQ(reread.state.subscriptions.size(), 1);
}

}  // namespace
