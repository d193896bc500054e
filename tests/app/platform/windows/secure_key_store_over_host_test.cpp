// The module's key store against the host's real "bridge/secure" and its key file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "channels/messenger.h"
#include "host/os/linux/key_file_data_protection.h"
#include "host/shell/secure_store_channel.h"
#include "platform/windows/windows_secure_key_store.h"
#include "support/failure_of.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using vantor::test::failureOf;
using vantor::test::runTask;

namespace {

const QByteArray kStateKey = QByteArrayLiteral("fedcba9876543210fedcba9876543210");

// Joins both ends of one messenger: the host channel, backed by a key file, registers on the host
// side, and the module's store calls it under the name bridge/secure. dir must stay ahead of
// protection, which takes its path from it during construction.
class KeyStoreOverHost : public ::testing::Test {
 protected:
  void SetUp() override { hostChannel.Register(messenger.host()); }
  QString hostKey() const { return QString::fromStdString(protection->keyPath()); }

  QTemporaryDir dir;
  Messenger messenger;
  std::shared_ptr<os::KeyFileDataProtection> protection =
      std::make_shared<os::KeyFileDataProtection>(QFile::encodeName(dir.filePath(QStringLiteral("host"))).toStdString());
  host::SecureStoreChannel hostChannel{protection};
  // The support folder is looked up when this function runs, not when the store is built. The
  // lambda captures this, so it must not be called after the fixture is gone.
  WindowsSecureKeyStore store{[this]() -> QCoro::Task<QString> { co_return dir.filePath(QStringLiteral("support")); },
                              MethodChannel(messenger.module(), "bridge/secure")};
};

TEST_F(KeyStoreOverHost, AHostKeyThatCannotBeReadLeavesTheKeyUsable) {
  runTask(store.write(QStringLiteral("state"), kStateKey));
  ASSERT_EQ(runTask(store.read(QStringLiteral("state"))), std::optional<QByteArray>(kStateKey));

  // The host's key cannot be read (here: a folder stands in its place).
  const QString aside = dir.filePath(QStringLiteral("key.aside"));
  // Moves the key aside instead of deleting it, because the same key has to come back below to
  // open the stored data again.
  ASSERT_TRUE(QFile::rename(hostKey(), aside));
  ASSERT_TRUE(QDir().mkdir(hostKey()));
  // An unreadable host key must be told apart from a lost one: this failure is temporary, and the
  // read succeeds once the file is back.
  const auto failure = failureOf<SecureKeyStoreException>(store.read(QStringLiteral("state")));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind(), SecureKeyFailure::storeUnreachable) << failure->message().toStdString();

  ASSERT_TRUE(QDir().rmdir(hostKey()));
  ASSERT_TRUE(QFile::rename(aside, hostKey()));
  EXPECT_EQ(runTask(store.read(QStringLiteral("state"))), std::optional<QByteArray>(kStateKey));

  // A host key that was read and does not open the file is the verdict on it.
  ASSERT_TRUE(QFile::remove(hostKey()));
  // With the key file gone for good, the kind is keyUnusable and no longer storeUnreachable.
  const auto lost = failureOf<SecureKeyStoreException>(store.read(QStringLiteral("state")));
  ASSERT_TRUE(lost.has_value());
  EXPECT_EQ(lost->kind(), SecureKeyFailure::keyUnusable) << lost->message().toStdString();
}

}  // namespace
