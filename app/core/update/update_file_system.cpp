#include "core/update/update_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "base/crypto/libcrypto.h"
#include "base/files/plain_file.h"
#include "base/files/unique_fd.h"
#include "core/files/windows_error_code.h"

namespace vantor {
namespace {

constexpr qsizetype kHashChunk = 1024 * 1024;

[[noreturn]] void failWithErrno(const QString& operation) {
  throw UpdateFileError(operation, windowsErrorFromErrno(errno));
}

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

// `sync`: close() also waits until the bytes are on the disk.
class LocalWriter final : public UpdateFileWriter {
 public:
  LocalWriter(int fd, bool sync) : m_fd(fd), m_sync(sync) {}
  ~LocalWriter() override { close(); }

  void write(const QByteArray& bytes) override {
    if (const int error = files::WriteAll(m_fd, bytes.constData(), static_cast<std::size_t>(bytes.size())); error != 0) {
      errno = error;
      failWithErrno(QStringLiteral("write"));
    }
  }

  void close() override {
    if (m_fd < 0) return;
    if (m_sync) ::fsync(m_fd);
    ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
  bool m_sync;
};

// A new user-only file in place of whatever was there: a link planted at the
// name is removed, never written through.
int createNew(const QString& path) {
  const QByteArray native = nativePath(path);
  if (::unlink(native.constData()) != 0 && errno != ENOENT) failWithErrno(QStringLiteral("open"));
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) failWithErrno(QStringLiteral("open"));
  return fd;
}

// Opens a plain file for reading: a link, a FIFO, a device or a folder at
// the name is refused, never followed or waited on (the ledger is read on
// the event loop).
bool openReading(QFile& file, const QString& path) {
  const files::PlainOpen opened = files::OpenPlainFile(nativePath(path).toStdString(), UINT64_MAX);
  if (opened.fd < 0) return false;
  if (!file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(opened.fd);
    return false;
  }
  return true;
}

class LocalFileSystem final : public UpdateFileSystem {
 public:
  void makeDirectories(const QString& path) override {
    const QByteArray native = nativePath(path);
    for (qsizetype i = 1; i <= native.size(); ++i) {
      if (i < native.size() && native.at(i) != '/') continue;
      const QByteArray prefix = native.left(i);
      if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST) failWithErrno(QStringLiteral("mkdir"));
    }
    // Others must not be able to swap what is written here: the folder itself
    // (not a link to one), the user's own, closed to group and world writes.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) failWithErrno(QStringLiteral("mkdir"));
    if (!S_ISDIR(st.st_mode)) throw UpdateFileError(QStringLiteral("mkdir"), windowsErrorFromErrno(ENOTDIR));
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      throw UpdateFileError(QStringLiteral("mkdir"), windowsErrorFromErrno(EACCES));
    }
  }

  // Anything but a plain file (a link planted in its place) counts as missing:
  // it is replaced, never followed, when the file is written.
  std::optional<qint64> sizeOf(const QString& path) override {
    struct stat st {};
    if (::lstat(nativePath(path).constData(), &st) != 0) {
      if (errno == ENOENT) return std::nullopt;
      failWithErrno(QStringLiteral("stat"));
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<qint64>(st.st_size);
  }

  void remove(const QString& path) override {
    if (::unlink(nativePath(path).constData()) != 0 && errno != ENOENT) failWithErrno(QStringLiteral("delete"));
  }

  void rename(const QString& from, const QString& to) override {
    if (::rename(nativePath(from).constData(), nativePath(to).constData()) != 0) failWithErrno(QStringLiteral("rename"));
  }

  std::optional<QByteArray> readSmall(const QString& path, qint64 limit) override {
    QFile file;
    if (!openReading(file, path)) return std::nullopt;
    return file.read(limit);
  }

  void writeWhole(const QString& path, const QByteArray& bytes) override {
    LocalWriter writer(createNew(path), true);
    writer.write(bytes);
  }

  std::unique_ptr<UpdateFileWriter> openForWriting(const QString& path, bool append) override {
    // A package is not synced: it is checked again, whole, before it is used,
    // and a partial file cut short by a crash resumes from what is there.
    if (!append) return std::make_unique<LocalWriter>(createNew(path), false);
    const files::PlainOpen opened = files::OpenPlainFileForAppend(nativePath(path).toStdString(), 0600, false);
    if (opened.fd < 0) {
      throw UpdateFileError(QStringLiteral("open"), windowsErrorFromErrno(opened.error != 0 ? opened.error : EACCES));
    }
    return std::make_unique<LocalWriter>(opened.fd, false);
  }

  std::optional<QString> sha256Of(const QString& path) override {
    QFile file;
    if (!openReading(file, path)) return std::nullopt;
    const crypto::LibcryptoFunctions& ssl = crypto::Libcrypto();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(ssl.EVP_MD_CTX_new(), ssl.EVP_MD_CTX_free);
    if (!ctx || ssl.EVP_DigestInit_ex(ctx.get(), ssl.EVP_sha256(), nullptr) != 1) return std::nullopt;
    QByteArray buffer(kHashChunk, Qt::Uninitialized);
    while (true) {
      const qint64 n = file.read(buffer.data(), buffer.size());
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      if (ssl.EVP_DigestUpdate(ctx.get(), buffer.constData(), static_cast<size_t>(n)) != 1) return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (ssl.EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return std::nullopt;
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(size)).toHex());
  }

  std::optional<std::vector<UpdateFolderEntry>> list(const QString& folder) override {
    namespace fs = std::filesystem;
    const fs::path directory(nativePath(folder).toStdString());
    std::error_code error;
    // A link in the folder's place is not followed: its entries are someone else's.
    if (!fs::is_directory(fs::symlink_status(directory, error))) return std::nullopt;
    std::vector<UpdateFolderEntry> entries;
    fs::directory_iterator it(directory, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      const fs::path& path = it->path();
      UpdateFolderEntry entry;
      entry.name = QFile::decodeName(QByteArray::fromStdString(path.filename().native()));
      std::error_code statusError;
      const fs::file_status status = fs::symlink_status(path, statusError);
      if (!statusError && fs::is_regular_file(status)) entry.kind = UpdateFolderEntry::Kind::regular;
      if (!statusError && fs::is_directory(status)) entry.kind = UpdateFolderEntry::Kind::directory;
      struct stat info {};
      if (::lstat(path.c_str(), &info) == 0) {
        entry.modifiedMs = static_cast<qint64>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
      }
      entries.push_back(std::move(entry));
    }
    if (error) throw UpdateFileError(QStringLiteral("list"), windowsErrorFromErrno(error.value()));
    return entries;
  }

  void removeTree(const QString& path) override {
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(nativePath(path).toStdString()), error);
    if (error) throw UpdateFileError(QStringLiteral("delete"), windowsErrorFromErrno(error.value()));
  }
};

}  // namespace

UpdateFileError::UpdateFileError(QString operation, std::optional<int> code)
    : m_operation(std::move(operation)), m_code(code) {
  m_what = (m_operation + QStringLiteral(": ") + codeText()).toStdString();
}

bool UpdateFileError::isDiskFull() const { return m_code && (*m_code == 28 || *m_code == 39 || *m_code == 112); }

UpdateFileSystem& UpdateFileSystem::local() {
  static LocalFileSystem files;
  return files;
}

}  // namespace vantor
