/*
 * Copies a package while hashing the same buffers it writes, then keeps the result only when
 * length and digest both match. Reading, hashing and writing share one loop, and a cleanup object
 * removes the target on each exit before the last step. A wrong size or digest returns false,
 * while a failed system call throws with its errno translated.
 */
#include "platform/windows/checked_package_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <memory>

#include "base/crypto/libcrypto.h"
#include "base/files/unique_fd.h"
#include "core/files/windows_error_code.h"
#include "core/update/update_file_system.h"

namespace vantor {
namespace {

constexpr qint64 kChunk = 1024 * 1024;

[[noreturn]] void fail(const char* operation) {
  throw UpdateFileError(QString::fromLatin1(operation), windowsErrorFromErrno(errno));
}

void writeAll(int fd, const char* data, qint64 size) {
  if (const int error = files::WriteAll(fd, data, static_cast<std::size_t>(size)); error != 0) {
    errno = error;
    fail("write");
  }
}

}  // namespace

bool CheckedPackageCopy::copy(const QString& source, const QString& target, qint64 size, const QString& sha256) {
  const QByteArray targetPath = QFile::encodeName(target);
  const files::UniqueFd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail("open");
  const files::UniqueFd out(::open(targetPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) fail("create");
  bool kept = false;
  // Set up after the create check, so a target that already existed makes O_EXCL fail without
  // being deleted. kept is held by reference and read at scope exit, also when an exception
  // unwinds.
  struct Cleanup {
    const QByteArray& path;
    const bool& kept;
    ~Cleanup() {
      if (!kept) ::unlink(path.constData());
    }
  } cleanup{targetPath, kept};

  const crypto::LibcryptoFunctions& ssl = crypto::Libcrypto();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(ssl.EVP_MD_CTX_new(), ssl.EVP_MD_CTX_free);
  if (!ctx || ssl.EVP_DigestInit_ex(ctx.get(), ssl.EVP_sha256(), nullptr) != 1) {
    throw UpdateFileError(QStringLiteral("hash"), std::nullopt);
  }
  QByteArray buffer(kChunk, Qt::Uninitialized);
  qint64 total = 0;
  while (true) {
    const ssize_t n = ::read(in.get(), buffer.data(), static_cast<size_t>(buffer.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read");
    if (n == 0) break;
    total += n;
    // Checked before the write, so the copy never grows beyond size.
    if (total > size) return false;
    ssl.EVP_DigestUpdate(ctx.get(), buffer.constData(), static_cast<size_t>(n));
    writeAll(out.get(), buffer.constData(), n);
  }
  if (total != size) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  ssl.EVP_DigestFinal_ex(ctx.get(), digest, &digestSize);
  const QByteArray hex = QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(digestSize)).toHex();
  // toHex gives lowercase digits and this comparison is case-sensitive, so sha256 must be
  // lowercase hex.
  if (QString::fromLatin1(hex) != sha256) return false;
  // Flushed before the chmod, so the file turns executable only once fsync has succeeded.
  if (::fsync(out.get()) != 0) fail("flush");
  if (::fchmod(out.get(), 0700) != 0) fail("chmod");
  kept = true;
  return true;
}

}  // namespace vantor
