// The state file against processes of its own: Python's AES-GCM reads and
// writes it, and a second process reads what the first one wrote.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "core/storage/encrypted_file_state_store.h"
#include "core/storage/state_file_cipher.h"
#include "state_file_fixture.h"
#include "support/file_bytes.h"
#include "support/run_task.h"
#include "support/test_paths.h"

using namespace vantor;
using namespace vantor::test;

namespace {

// Python's AES-GCM, independent of ours: prints the key name, a line break
// and the plaintext of the file, reading the header as the format defines it.
const QString kPythonDecrypt = QStringLiteral(R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
data = open(sys.argv[1], 'rb').read()
key = bytes.fromhex(sys.argv[2])
assert data[0:4] == b'VNST', 'magic'
assert data[4] == 1, 'version'
n = data[5]
header = data[0:6 + n]
nonce = data[6 + n:18 + n]
plain = AESGCM(key).decrypt(nonce, data[18 + n:], header)
sys.stdout.buffer.write(data[6:6 + n] + b'\n' + plain)
)");

// Writes a state file with Python's AES-GCM: path, key hex, key name, plaintext.
const QString kPythonEncrypt = QStringLiteral(R"(
import os, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
name = sys.argv[3].encode('utf-8')
header = b'VNST' + bytes([1, len(name)]) + name
nonce = os.urandom(12)
body = AESGCM(bytes.fromhex(sys.argv[2])).encrypt(nonce, sys.argv[4].encode('utf-8'), header)
open(sys.argv[1], 'wb').write(header + nonce + body)
)");

// The state store's fixture under a suite name of its own: the unit program has
// a suite of the fixture's name.
class StateStoreFileTest : public StateStoreTest {};

}  // namespace

TEST_F(StateStoreFileTest, PythonReadsOurFileAndWeReadPythons) {
  auto store = makeStore();
  const PersistedState state = sampleState();
  runTask(store->update([&](const PersistedState&) { return state; }));

  const QByteArray key = keys.keys.value(kKeyName);
  const QByteArray out = vantor::test::runPython(kPythonDecrypt, {statePath(), hex(key)});
  EXPECT_EQ(out, kKeyName.toUtf8() + '\n' + QByteArray::fromStdString(PersistedStateCodec::encodeText(state)));

  // A file Python wrote, with a key name outside ASCII.
  const QString name = QStringLiteral("钥匙-2");
  keys.keys.insert(name, kKey);
  const std::string plaintext = PersistedStateCodec::encodeText(state);
  vantor::test::runPython(kPythonEncrypt, {statePath(), hex(kKey), name, QString::fromStdString(plaintext)});
  auto reader = makeStore();
  const StateLoadResult loaded = runTask(reader->load());
  EXPECT_EQ(loaded.status, StateLoadStatus::ok);
  EXPECT_EQ(loaded.state, state);
  EXPECT_EQ(reader->keyName(), name);
}

TEST_F(StateStoreFileTest, AFlippedByteSetsTheFileAsideUnderAFreeName) {
  auto first = makeStore();
  runTask(first->update(withOneSubscription));
  QByteArray bytes = readBytes(statePath());
  bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 0x01);
  writeBytes(statePath(), bytes);
  writeBytes(statePath() + QStringLiteral(".unreadable-") + kStamp, "older");
  writeBytes(statePath() + QStringLiteral(".unreadable-") + kStamp + QStringLiteral("-2"), "older too");
  // What a crashed run left behind goes; a write in progress elsewhere stays.
  const QString crashed = statePath() + QStringLiteral(".tmp-2147483647-1");
  const QString inProgress = statePath() + QStringLiteral(".tmp-%1-2").arg(QCoreApplication::applicationPid());
  writeBytes(crashed, "leftover");
  writeBytes(inProgress, "being written");
  log.clear();

  auto store = makeStore();
  const StateLoadResult result = runTask(store->load());
  EXPECT_EQ(result.status, StateLoadStatus::unreadable);
  EXPECT_EQ(result.error, QStringLiteral("密文校验失败（损坏或钥匙不对）"));
  EXPECT_EQ(result.state, PersistedState::empty());
  EXPECT_FALSE(QFile::exists(statePath()));
  EXPECT_FALSE(QFile::exists(crashed));
  EXPECT_EQ(readBytes(inProgress), QByteArray("being written"));
  EXPECT_EQ(readBytes(statePath() + QStringLiteral(".unreadable-") + kStamp + QStringLiteral("-3")), bytes);
  EXPECT_EQ(readBytes(statePath() + QStringLiteral(".unreadable-") + kStamp), QByteArray("older"));
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                             "[ERROR] storage: 状态文件解不开（密文校验失败（损坏或钥匙不对）），已改名留存，从空状态开始")});

  // The next update writes a new file under the same key name with the same key.
  runTask(store->update(withOneSubscription));
  EXPECT_EQ(keys.keys.size(), 1);
  EXPECT_EQ(keys.script.write.calls(), 1);  // only the first store made a key
  const QByteArray out = vantor::test::runPython(kPythonDecrypt, {statePath(), hex(keys.keys.value(kKeyName))});
  EXPECT_TRUE(out.startsWith(kKeyName.toUtf8() + "\n{\"schemaVersion\":1,"));
}

TEST(StateStoreRestart, ASecondProcessReadsWhatTheFirstWrote) {
  QTemporaryDir dir;
  QProcess child;
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QDir(vantor::test::testBinDir()).filePath(QStringLiteral("vantor-test-child")),
              {QStringLiteral("write-state"), dir.path()});
  ASSERT_TRUE(child.waitForFinished(30000));
  ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();

  QtClock clock;
  FileKeyStore keys(dir.filePath(QStringLiteral("keys")));
  FakeDiagnosticLog log;
  EncryptedFileStateStore store(dir.filePath(QStringLiteral("support")), keys, log, clock,
                                &EncryptedFileStateStore::randomId, &allRules);
  const StateLoadResult result = runTask(store.load());
  EXPECT_EQ(result.status, StateLoadStatus::ok);
  EXPECT_EQ(result.state, sampleState());

  // The plaintext keeps the members in their writing order.
  const QByteArray file = readBytes(dir.filePath(QStringLiteral("support/state.json.enc")));
  const auto header = StateFileCipher::parseHeader(file);
  ASSERT_TRUE(header.has_value());
  const QByteArray key = runTask(keys.read(header->keyName)).value();
  EXPECT_EQ(StateFileCipher::open(file, header->length, key),
            QByteArray::fromStdString(PersistedStateCodec::encodeText(sampleState())));
}
