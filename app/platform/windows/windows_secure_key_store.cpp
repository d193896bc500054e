/*
 * Stores keys as files of host-sealed bytes, with the host doing all encryption over the channel.
 * Both read() and write() first resolve the file through keyFilePath(), which checks the name and
 * asks for the support folder. Reading then loads the file and has the host unseal it; writing has
 * the host seal the bytes before it touches the disk. Errors on the way are sorted by
 * unreachable() and unusable() into the two failure kinds callers tell apart.
 */
#include "platform/windows/windows_secure_key_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "base/files/plain_file.h"
#include "channels/bridge/secure.h"
#include "core/files/durable_file.h"
#include "core/files/file_system_exception.h"
#include "core/model/vantor_failure.h"
#include "platform/channel_call.h"

namespace vantor {

namespace {

// With ".dpapi" added, the longest file name is 64 + 6 = 70 characters.
constexpr qsizetype kMaxNameLength = 64;
// The host seals at most 64 KiB; its blob adds a few dozen bytes.
constexpr std::uint64_t kMaxSealedKeyBytes = 1024 * 1024;

// Refusals without a text of their own fall back to the system's message for the error number.
QString refusalText(const files::PlainRead& read) {
  switch (read.refusal) {
    case files::FileRefusal::Symlink: return QStringLiteral("是符号链接");
    case files::FileRefusal::NotRegular: return QStringLiteral("不是普通文件");
    case files::FileRefusal::TooLarge: return QStringLiteral("文件过大");
    case files::FileRefusal::Linked: return QStringLiteral("不是本用户独有的文件");
    default: return qt_error_string(read.error);
  }
}

// Spelled out as ASCII ranges because QChar's own letter test also accepts letters such as "é".
// Leaving out the slash keeps a name inside the keys folder.
bool isNameCharacter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'_' ||
         u == u'-';
}

QString hostErrorText(const PlatformException& e) {
  return QStringLiteral("（") + e.codeText() + QStringLiteral("）：") + e.messageText();
}

// For failures that say nothing about the key itself, such as a file that cannot be read or a host
// that does not answer.
SecureKeyStoreException unreachable(const QString& message) {
  return SecureKeyStoreException(message, SecureKeyFailure::storeUnreachable);
}

// For verdicts on the name or the stored bytes: an illegal name, an empty file, or bytes the host
// cannot unseal.
SecureKeyStoreException unusable(const QString& message) {
  return SecureKeyStoreException(message, SecureKeyFailure::keyUnusable);
}

// An existing folder is accepted and its permissions are set again each time, so one with wider
// rights is narrowed. Parents created on the way keep their default rights.
void ensureUserOnlyFolder(const QString& path) {
  if (!QDir().mkpath(path)) throw FileSystemException(QStringLiteral("Cannot create directory"), path);
  if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
    throw FileSystemException(QStringLiteral("Cannot set permissions"), path);
  }
}

}  // namespace

WindowsSecureKeyStore::WindowsSecureKeyStore(SupportFolder supportFolder, MethodChannel channel)
    : m_supportFolder(std::move(supportFolder)), m_channel(std::move(channel)) {}

bool WindowsSecureKeyStore::isValidKeyName(const QString& name) {
  // The empty check is needed because all_of() is true for an empty range.
  if (name.isEmpty() || name.size() > kMaxNameLength || name.contains(QStringLiteral(".."))) return false;
  return std::all_of(name.begin(), name.end(), isNameCharacter);
}

QCoro::Task<QString> WindowsSecureKeyStore::keyFilePath(QString name) {
  // A name from a damaged state file proves the file cannot be opened with any key.
  if (!isValidKeyName(name)) throw unusable(QStringLiteral("密钥名不合法：") + name);
  QString support;
  try {
    // Asked only after the name has passed, so an illegal name never causes the folder to be made.
    support = co_await m_supportFolder();
  } catch (const VantorFailure& e) {
    throw unreachable(e.detail().value_or(e.message()));
  }
  co_return QDir(support).filePath(QStringLiteral("keys/") + name + QStringLiteral(".dpapi"));
}

QCoro::Task<std::optional<QByteArray>> WindowsSecureKeyStore::read(QString name) {
  const QString path = co_await keyFilePath(name);
  // Only the user's own regular file is read: a link, a FIFO or a device
  // planted at the name is refused, never followed, waited on or read
  // without end.
  files::PlainRead read = files::ReadPlainFile(QFile::encodeName(path).toStdString(), kMaxSealedKeyBytes, true);
  // A missing file is the only case that returns none; every other problem throws, so callers can
  // tell an absent key from one that cannot be read.
  if (read.refusal == files::FileRefusal::Missing) co_return std::nullopt;
  if (!read.ok()) throw unreachable(QStringLiteral("读不出密钥文件：") + refusalText(read));
  const QByteArray sealed = QByteArray::fromStdString(read.bytes);
  if (sealed.isEmpty()) throw unusable(QStringLiteral("密钥文件是空的"));

  Value arguments = Value::Map{{bridge::secure::kDataKey, bytesValue(sealed)}};
  Value reply;
  try {
    reply = co_await callChannel(m_channel, bridge::secure::kUnprotect, std::move(arguments));
  } catch (const PlatformException& e) {
    // Only "unreadable" is the host's verdict on the bytes; other codes say it could not do the work.
    const QString message = QStringLiteral("DPAPI 解不开") + hostErrorText(e);
    // The kind decides what the caller learns: the unreadable code condemns the stored bytes,
    // while any other code leaves the key possibly good.
    throw e.code() == bridge::secure::kUnreadable ? unusable(message) : unreachable(message);
  } catch (const MissingHandlerException&) {
    throw unreachable(QStringLiteral("bridge/secure 没有注册"));
  }
  // A reply that is not bytes counts as empty.
  std::optional<QByteArray> plain = valueBytes(reply);
  if (!plain || plain->isEmpty()) throw unusable(QStringLiteral("DPAPI 解出来是空的"));
  co_return plain;
}

// Sealing comes before any disk work, so a host failure leaves the folder and the previous key
// file untouched.
QCoro::Task<void> WindowsSecureKeyStore::write(QString name, QByteArray bytes) {
  const QString path = co_await keyFilePath(name);

  Value arguments = Value::Map{{bridge::secure::kDataKey, bytesValue(bytes)}};
  Value reply;
  try {
    reply = co_await callChannel(m_channel, bridge::secure::kProtect, std::move(arguments));
  } catch (const PlatformException& e) {
    // Every host code counts as unreachable here, since no stored key is being judged.
    throw unreachable(QStringLiteral("DPAPI 加密失败") + hostErrorText(e));
  } catch (const MissingHandlerException&) {
    throw unreachable(QStringLiteral("bridge/secure 没有注册"));
  }
  std::optional<QByteArray> sealed = valueBytes(reply);
  if (!sealed || sealed->isEmpty()) throw unreachable(QStringLiteral("DPAPI 加密回了空"));

  // Must come before the write, which needs the folder to exist.
  ensureUserOnlyFolder(QFileInfo(path).absolutePath());
  try {
    writeFileAtomically(path, *sealed);
  } catch (const FileSystemException& e) {
    throw unreachable(QStringLiteral("写不进密钥文件：") + e.reason());
  }
}

}  // namespace vantor
