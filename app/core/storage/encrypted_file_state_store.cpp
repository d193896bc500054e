/*
 * Keeps the client's state in memory and in one encrypted file, with loads and updates passing
 * through a single queue. The first job to need the file reads it, fetches its key, decrypts and
 * decodes it, and records the outcome; later jobs work from memory. An update transforms the
 * current state, writes the result and only then adopts it. Large reads and all writes run on a
 * worker with copied inputs, and after a wait the code checks that the store still exists before
 * touching its members.
 */
#include "core/storage/encrypted_file_state_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <utility>

#include "base/async/complete_from.h"
#include "base/async/run_heavy.h"
#include "core/diag/failure_kind.h"
#include "core/files/durable_file.h"
#include "core/files/file_system_exception.h"
#include "core/model/json_reader.h"
#include "core/storage/state_file_cipher.h"

namespace vantor {

namespace {

const QString kStateStoreLogTag = QStringLiteral("storage");

// runHeavy decides by its own threshold; this store has its own.
template <typename F, typename A>
auto offLoopAbove(qint64 threshold, qint64 size, F fn, A arg) {
  // Passing one more than runHeavy's threshold forces the worker, and 0 stays below it. With a
  // threshold of 262144, a size of 262144 gives 0 and 262145 gives kHeavyThreshold + 1.
  return runHeavy(std::move(fn), std::move(arg), size > threshold ? kHeavyThreshold + 1 : 0);
}

// Path and limit travel together because offLoopAbove hands its function a single argument.
struct FileToRead {
  QString path;
  qint64 maxBytes = 0;
};

RegularFileRead readStateFile(const FileToRead& file) { return readRegularFile(file.path, file.maxBytes); }

// Holds copies only, so decodeFile can run on a worker without reaching into the store, which may
// be destroyed meanwhile.
struct ReadInput {
  QByteArray file;
  qsizetype headerLength = 0;
  QByteArray key;
  PersistedStateCodec::IdGenerator newId;
  PersistedStateCodec::RuleReadable isReadable;
};

// A state, or the reason the file cannot be read.
struct ReadOutput {
  std::optional<PersistedState> state;
  QString reason;
};

// Leaves an object of version 1 or later as it is. A lower version throws, and decodeFile turns
// that into a reason for setting the file aside.
void upgradeToCurrent(nlohmann::ordered_json&, qint64 version) {
  if (version >= 1) return;
  throw StateMigrationException(
      QStringLiteral("没有从版本 %1 迁移的函数").arg(version).toStdString());
}

// Reports bad content as a reason instead of an exception, since readFile passes the reason to
// setAside. The steps depend on each other: decrypt, parse, check for an object, and only then
// look at its version.
ReadOutput decodeFile(const ReadInput& in) {
  const auto plain = StateFileCipher::open(in.file, in.headerLength, in.key);
  if (!plain) return {std::nullopt, QStringLiteral("密文校验失败（损坏或钥匙不对）")};
  auto parsed = readJson(*plain);
  if (!parsed) return {std::nullopt, QStringLiteral("明文不是合法 JSON")};
  auto object = std::move(*parsed);
  if (!object.is_object()) return {std::nullopt, QStringLiteral("明文不是 JSON 对象")};
  const qint64 version = PersistedStateCodec::schemaVersionOf(object);
  // Checked before the upgrade, which would let a newer version through untouched.
  if (version > PersistedState::kCurrentSchemaVersion) {
    return {std::nullopt, QStringLiteral("数据版本 %1 比 App 新").arg(version)};
  }
  try {
    upgradeToCurrent(object, version);
    return {PersistedStateCodec::decode(object, in.newId, in.isReadable), QString()};
  } catch (const std::exception& e) {
    return {std::nullopt, QStringLiteral("迁移失败：") + failureKindName(e)};
  } catch (...) {
    return {std::nullopt, QStringLiteral("迁移失败：") + failureKindName(std::current_exception())};
  }
}

// All that sealing and writing need, copied out of the store so that the worker never touches it.
struct WriteInput {
  PersistedState state;
  QByteArray header;
  QByteArray key;
  QByteArray nonce;
  QString directory;
  QString path;
  qint64 maxBytes = 0;
};

struct SealedFile {
  QByteArray bytes;
  QString directory;
  QString path;
};

// The limit applies to the sealed bytes, because readFile applies the same limit to the file on
// disk.
QByteArray sealState(const WriteInput& in) {
  const QByteArray plaintext = QByteArray::fromStdString(PersistedStateCodec::encodeText(in.state));
  QByteArray file = StateFileCipher::seal(in.header, in.key, in.nonce, plaintext);
  // A file the next start would refuse to read is never written.
  if (file.size() > in.maxBytes) {
    throw FileSystemException(QStringLiteral("状态文件超过 %1 字节，不写盘").arg(in.maxBytes), in.path);
  }
  return file;
}

void writeSealed(const SealedFile& file) {
  if (!QDir().mkpath(file.directory)) {
    throw FileSystemException(QStringLiteral("Cannot create directory"), file.directory);
  }
  writeFileAtomically(file.path, file.bytes);
}

// Runs as one worker job, so the encoded state never has to come back to the event loop between
// sealing and writing.
void sealAndWrite(const WriteInput& in) { writeSealed(SealedFile{sealState(in), in.directory, in.path}); }

// A job of a store that went away while it waited touches nothing of it.
void abandonIfStoreGone(const LifetimeToken& life) {
  if (life.expired()) throw Abandoned();
}

}  // namespace

// m_current and m_keyName are initialised from m_settings, not from the moved parameter; this
// relies on m_settings being declared before them.
EncryptedFileStateStore::EncryptedFileStateStore(QString stateDirectory, SecureKeyStore& keyStore, DiagnosticLog& log,
                                                 Clock& clock, PersistedStateCodec::IdGenerator newId,
                                                 PersistedStateCodec::RuleReadable isReadable, Settings settings)
    : m_directory(std::move(stateDirectory)),
      m_keyStore(keyStore),
      m_log(log),
      m_clock(clock),
      m_newId(std::move(newId)),
      m_isReadable(std::move(isReadable)),
      m_settings(std::move(settings)),
      m_current(m_settings.initialState),
      m_keyName(m_settings.keyName) {}

EncryptedFileStateStore::EncryptedFileStateStore(QString stateDirectory, SecureKeyStore& keyStore, DiagnosticLog& log,
                                                 Clock& clock, PersistedStateCodec::IdGenerator newId,
                                                 PersistedStateCodec::RuleReadable isReadable)
    : EncryptedFileStateStore(std::move(stateDirectory), keyStore, log, clock, std::move(newId), std::move(isReadable),
                              Settings{}) {}

// Ends the lifetime before the members are destroyed, so a job that resumes from now on finds its
// token expired.
EncryptedFileStateStore::~EncryptedFileStateStore() { m_lifetime.end(); }

QString EncryptedFileStateStore::filePath() const {
  return QDir(m_directory).filePath(QString::fromLatin1(kFileName));
}

QString EncryptedFileStateStore::randomId() {
  QByteArray b = StateFileCipher::randomBytes(16);
  // Sets the version and variant bits: a byte 6 of AB becomes 4B, and a byte 8 of FF becomes BF.
  // The third group therefore starts with 4 and the fourth with 8, 9, A or B.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  const QString hex = QString::fromLatin1(b.toHex()).toUpper();
  return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-' + hex.mid(20);
}

// The first call queues the read; later calls await the same result, even long after it is
// complete. m_sharedLoad is set before the job is queued, so no second job can be started.
QCoro::Task<StateLoadResult> EncryptedFileStateStore::load() {
  if (!m_sharedLoad) {
    Completer<StateLoadResult> done;
    m_sharedLoad = done.result();
    completeFrom(m_queue.enqueue<StateLoadResult>([this, life = m_lifetime.token()] {
                   abandonIfStoreGone(life);
                   return loadJob();
                 }),
                 done);
  }
  co_return co_await *m_sharedLoad;
}

// The transform runs when its turn in the queue comes, so it sees the state left by the updates
// queued before it.
QCoro::Task<PersistedState> EncryptedFileStateStore::update(Transform transform) {
  return m_queue.enqueue<PersistedState>([this, life = m_lifetime.token(), transform = std::move(transform)] {
    abandonIfStoreGone(life);
    return updateJob(transform);
  });
}

QCoro::Task<StateLoadResult> EncryptedFileStateStore::loadJob() {
  // An update queued before the first load has already read the file. The answer then combines the
  // remembered outcome with the current state, including what that update changed.
  if (m_loadOutcome) co_return StateLoadResult{m_loadOutcome->status, m_current, m_loadOutcome->error};
  co_return co_await readFile();
}

QCoro::Task<PersistedState> EncryptedFileStateStore::updateJob(Transform transform) {
  const LifetimeToken life = m_lifetime.token();
  if (!m_loadOutcome) {
    // The result can be dropped because settle has recorded it. An unreadable file does not stop
    // the update, which then starts from the initial state.
    co_await readFile();
    abandonIfStoreGone(life);
  }
  PersistedState next = transform(m_current);
  // m_current is replaced only after this succeeds, so a failed write leaves memory as it was. The
  // call takes a copy because next is still needed below.
  co_await writeState(next);
  // The file holds it: the caller gets it even when the store is gone. The
  // state it replaces may hold the last of a subscription's old nodes and
  // outbounds: they are freed off the loop.
  if (!life.expired()) releaseOffLoop(std::exchange(m_current, next));
  co_return next;
}

// Recording the outcome is what keeps the file from being read again. Callers must have put
// m_current in order first, as it is copied into the result.
StateLoadResult EncryptedFileStateStore::settle(StateLoadStatus status, std::optional<QString> error) {
  m_loadOutcome = Outcome{status, error};
  return StateLoadResult{status, m_current, std::move(error)};
}

// Starts from the initial state and moves the file to a name stamped with the UTC time, to the
// second. Writing stays possible when the move succeeds, as the path is then free.
StateLoadResult EncryptedFileStateStore::setAside(const QString& reason) {
  m_current = m_settings.initialState;
  const QString stamp =
      QDateTime::fromMSecsSinceEpoch(m_clock.wallMs(), QTimeZone::utc()).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  const QString base = filePath() + QStringLiteral(".unreadable-") + stamp;
  bool moved = false;
  try {
    for (int k = 1; !moved; ++k) {
      // A result of false moves on to the next name: base, then base-2, then base-3. An exception
      // ends the search.
      moved = renameWithoutReplacing(filePath(), k == 1 ? base : base + u'-' + QString::number(k));
    }
  } catch (const FileSystemException&) {
    // The file is still at its path, and the next write would otherwise replace it.
    m_writesRefused = true;
  }
  m_log.error(kStateStoreLogTag, moved ? QStringLiteral("状态文件解不开（") + reason + QStringLiteral("），已改名留存，从空状态开始")
                          : QStringLiteral("状态文件解不开（") + reason +
                                QStringLiteral("），改名失败，原文件未动，从空状态开始"));
  return settle(StateLoadStatus::unreadable, reason);
}

// Unlike setAside, this keeps the file at its path and refuses writes, so the next start can try
// the same file again.
StateLoadResult EncryptedFileStateStore::leaveUntouched(const QString& reason) {
  m_current = m_settings.initialState;
  m_writesRefused = true;
  m_log.error(kStateStoreLogTag, QStringLiteral("状态文件这次没能读出（") + reason +
                        QStringLiteral("），原文件未动、本次不写盘，下次启动再试"));
  return settle(StateLoadStatus::unavailable, reason);
}

// Goes from file to header to key to content, and the first step that fails decides between
// setAside and leaveUntouched. The former is for evidence against the file or its key, the latter
// for a disk or key store that gave no answer.
QCoro::Task<StateLoadResult> EncryptedFileStateStore::readFile() {
  const LifetimeToken life = m_lifetime.token();
  const QString path = filePath();
  sweepStaleTemporaries(path);

  // Only a regular file is opened, so a size taken from whatever is there is harmless.
  const qint64 sizeHint = QFileInfo(path).size();
  FileToRead toRead{path, m_settings.maxFileBytes};
  RegularFileRead read =
      co_await offLoopAbove(m_settings.backgroundThreshold, sizeHint, &readStateFile, std::move(toRead));
  abandonIfStoreGone(life);
  using Outcome = RegularFileRead::Outcome;
  switch (read.outcome) {
    case Outcome::read:
      break;
    case Outcome::missing:
      // No file is a normal first start: m_current still holds the initial state, and writes are
      // allowed.
      co_return settle(StateLoadStatus::ok, std::nullopt);
    case Outcome::notRegular:
      co_return setAside(QStringLiteral("读文件失败：不是普通文件"));
    case Outcome::tooLarge:
      co_return setAside(QStringLiteral("读文件失败：大于 %1 字节").arg(m_settings.maxFileBytes));
    case Outcome::failed:
      // A disk that fails to give the bytes proves nothing about them.
      co_return leaveUntouched(QStringLiteral("读文件失败：") + read.message);
  }
  QByteArray bytes = std::move(read.bytes);

  const auto header = StateFileCipher::parseHeader(bytes);
  if (!header) co_return setAside(QStringLiteral("文件头不对"));
  // Adopted before the remaining checks, so later writes begin with this name even when the file
  // is set aside.
  m_keyName = header->keyName;
  if (header->version > StateFileCipher::kFormatVersion) {
    co_return setAside(QStringLiteral("格式版本 %1 比 App 新").arg(header->version));
  }

  std::optional<QByteArray> key;
  // Only a busy key store is asked again. The default delays of 300, 700 and 1500 ms allow four
  // reads with 2500 ms of waiting between them; the fourth busy answer, at attempt 3, gives up.
  for (std::size_t attempt = 0;; ++attempt) {
    // The handlers only note what happened, because co_await is not allowed inside a catch block
    // and the retry has to sleep. Declared inside the loop, the notes start empty on each attempt.
    std::optional<QString> busy;
    std::optional<QString> unreachable;
    std::optional<QString> keyUnreadable;
    try {
      key = co_await m_keyStore.read(m_keyName);
    } catch (const SecureKeyStoreBusyException& e) {
      busy = e.message();
    } catch (const SecureKeyStoreException& e) {
      (e.keyUnusable() ? keyUnreadable : unreachable) = failureKindName(e);
    } catch (...) {
      unreachable = failureKindName(std::current_exception());
    }
    abandonIfStoreGone(life);
    // A key store that cannot answer says nothing about the file: keep it.
    if (unreachable) co_return leaveUntouched(QStringLiteral("读密钥失败：") + *unreachable);
    // A key that will never open again proves the file unreadable; keeping
    // it in place would drop every later change.
    if (keyUnreadable) co_return setAside(QStringLiteral("读密钥失败：") + *keyUnreadable);
    if (!busy) break;
    if (attempt >= m_settings.keyRetryDelays.size()) {
      co_return leaveUntouched(QStringLiteral("系统密钥库暂时取不出钥匙：") + *busy);
    }
    m_log.warn(kStateStoreLogTag, QStringLiteral("系统密钥库暂时取不出钥匙（第 %1 次）：").arg(attempt + 1) + *busy +
                         QStringLiteral("，稍后重试"));
    co_await m_clock.sleep(m_settings.keyRetryDelays[attempt]);
    abandonIfStoreGone(life);
  }
  // The key store answered and has no such key, so the file cannot be decrypted.
  if (!key) co_return setAside(QStringLiteral("密钥丢失"));
  if (key->size() != StateFileCipher::kKeyBytes) co_return setAside(QStringLiteral("密钥长度不对"));
  // Kept for writing as well: obtainKey returns it without asking the key store again.
  m_key = *key;

  // Taken before the next line moves the bytes away.
  const qint64 size = bytes.size();
  ReadInput input{std::move(bytes), header->length, *key, m_newId, m_isReadable};
  const ReadOutput out = co_await offLoopAbove(m_settings.backgroundThreshold, size, &decodeFile, std::move(input));
  abandonIfStoreGone(life);
  if (!out.state) co_return setAside(out.reason);

  m_current = *out.state;
  m_log.info(kStateStoreLogTag, QStringLiteral("状态文件读出：%1 份订阅、%2 条规则")
                       .arg(m_current.subscriptions.size())
                       .arg(m_current.userRules.size()));
  co_return settle(StateLoadStatus::ok, std::nullopt);
}

// Returns the remembered key, or else reads the one under m_keyName, creating it if there is none.
// If the read fails or the key has the wrong length, one fresh name is tried; trouble in that
// second round is thrown to the caller.
QCoro::Task<QByteArray> EncryptedFileStateStore::obtainKey() {
  // A plain lvalue would be moved from by QCoro 0.8's co_return.
  if (m_key) co_return std::as_const(*m_key);
  const LifetimeToken life = m_lifetime.token();
  // Built from the configured name, not from m_keyName, so suffixes do not pile up: a name K at
  // 5000 ms gives K-r5000.
  const auto freshName = [this] { return m_settings.keyName + QStringLiteral("-r") + QString::number(m_clock.wallMs()); };
  for (int round = 0;; ++round) {
    std::optional<QByteArray> stored;
    std::exception_ptr failure;
    try {
      stored = co_await m_keyStore.read(m_keyName);
    } catch (...) {
      failure = std::current_exception();
    }
    abandonIfStoreGone(life);
    if (failure) {
      if (round > 0) std::rethrow_exception(failure);
      m_log.warn(kStateStoreLogTag, QStringLiteral("读状态密钥失败：") + failureKindName(failure) + QStringLiteral("，改用新钥匙"));
      m_keyName = freshName();
      continue;
    }
    if (!stored) {
      const QByteArray key = StateFileCipher::randomBytes(StateFileCipher::kKeyBytes);
      // The key is stored before it is used; otherwise a failure here could leave a file sealed
      // under a key that nobody kept.
      co_await m_keyStore.write(m_keyName, key);
      abandonIfStoreGone(life);
      m_log.info(kStateStoreLogTag, QStringLiteral("生成新的状态密钥"));
      m_key = key;
      co_return key;
    }
    if (stored->size() == StateFileCipher::kKeyBytes) {
      m_key = *stored;
      co_return std::as_const(*m_key);
    }
    if (round > 0) throw SecureKeyStoreException(QStringLiteral("没有可用的钥匙名"));
    m_keyName = freshName();
  }
}

// Throws when the state did not reach the file, which keeps updateJob from adopting it.
QCoro::Task<void> EncryptedFileStateStore::writeState(PersistedState state) {
  if (m_writesRefused) {
    throw FileSystemException(QStringLiteral("状态文件这次没能读出（或解不开又没能改名留存），本次不写盘"), filePath());
  }
  const LifetimeToken life = m_lifetime.token();
  const QByteArray key = co_await obtainKey();
  abandonIfStoreGone(life);
  // Built after obtainKey, which may have switched m_keyName; the header must name the key that
  // really seals the file.
  const QByteArray header = StateFileCipher::buildHeader(m_keyName);
  // Each write draws a new nonce, because AES-GCM must not use one twice with the same key.
  WriteInput input{std::move(state), header, key, StateFileCipher::randomBytes(StateFileCipher::kNonceBytes),
                   m_directory, filePath(), m_settings.maxFileBytes};
  std::exception_ptr failure;
  QString reason;
  try {
    // Off the loop at every size: even a small state's node entries take
    // milliseconds to encode, and a busy disk can take its time.
    co_await runHeavy(&sealAndWrite, std::move(input), kHeavyThreshold + 1);
  } catch (const FileSystemException& e) {
    failure = std::current_exception();
    reason = e.reason();
  }
  // Logging goes through a member, so a store that has gone skips it. The caller still learns
  // whether the write succeeded.
  if (life.expired()) {
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  if (failure) {
    m_log.error(kStateStoreLogTag, QStringLiteral("状态文件写盘失败：") + reason);
    std::rethrow_exception(failure);
  }
}

}  // namespace vantor
