/*
 * Finds the folder of a zip that holds the main executable by reading the file's tail and then its
 * central directory. read locates the end record, takes the entry count, size and offset from it,
 * and hands the directory bytes to parseCentralDirectory, which walks the entries and collects
 * candidate roots. Exactly one root must remain. Failed reads travel as ReadFailure exceptions
 * inside this code and become an error text in read.
 */
#include "platform/windows/portable_zip_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include "core/files/windows_error_code.h"

namespace vantor {
namespace {

constexpr qint64 kEndRecordSize = 22;
// The comment length is a two-byte field, so the end record starts within the last 22 + 65535 =
// 65557 bytes.
constexpr qint64 kTailSize = kEndRecordSize + 65'535;
constexpr qint64 kEntryHeaderSize = 46;

// Builds the value from the highest byte down: bytes 34 12 (hex) with width 2 give 0x12, then
// 0x1234. Callers must have checked that at + width lies inside the bytes, and width may be at
// most 4.
quint32 readLe(const QByteArray& bytes, qint64 at, int width) {
  quint32 value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<quint8>(bytes.at(at + i));
  return value;
}

// A failed read of the package, with the operating system's error.
struct ReadFailure {
  int error;
};

class PackageFile {
 public:
  explicit PackageFile(const QString& path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {
    // A destructor does not run for a constructor that throws, and here there is no descriptor to
    // close.
    if (m_fd < 0) throw ReadFailure{errno};
  }
  ~PackageFile() { ::close(m_fd); }
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  qint64 length() const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) throw ReadFailure{errno};
    return st.st_size;
  }

  // Returns exactly size bytes or throws; a short read continues at offset + done.
  QByteArray readAt(qint64 offset, qint64 size) const {
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
      const ssize_t n = ::pread(m_fd, bytes.data() + done, static_cast<size_t>(size - done), offset + done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw ReadFailure{errno};
      if (n == 0) throw ReadFailure{EIO};  // shorter than its length a moment ago
      done += n;
    }
    return bytes;
  }

 private:
  int m_fd;
};

PortableZipLayout failed(QString error, qint64 entries) { return PortableZipLayout{std::nullopt, std::move(error), entries}; }

bool unsafeName(const QString& slashed, const QStringList& parts) {
  static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
  // Whole parts are compared, so "a/../b" is refused while "a..b" passes.
  return slashed.startsWith(u'/') || drive.match(slashed).hasMatch() || parts.contains(QStringLiteral(".."));
}

}  // namespace

// The end record nearest the end whose comment length reaches exactly to the
// end of the file; a comment may itself hold the signature. Without such a
// record, the nearest signature with room for a record. −1 when none.
qint64 endRecordIn(const QByteArray& tail) {
  qint64 roomy = -1;
  for (qint64 at = tail.size() - 4; at >= 0; --at) {
    if (tail.at(at) != 'P' || tail.at(at + 1) != 'K' || tail.at(at + 2) != 5 || tail.at(at + 3) != 6) continue;
    // Tested before the comment length is read, since that field lies at bytes 20 and 21 of the
    // record. In a 100-byte tail, a record at 70 with comment length 8 fits exactly: 70 + 22 + 8 =
    // 100.
    if (tail.size() - at < kEndRecordSize) continue;
    if (at + kEndRecordSize + qint64(readLe(tail, at + 20, 2)) == tail.size()) return at;
    if (roomy < 0) roomy = at;
  }
  return roomy;
}

PortableZipLayout PortableZipLayout::read(const QString& path, const QString& mainExecutable) {
  try {
    const PackageFile file(path);
    const qint64 length = file.length();
    const qint64 tailSize = std::min(length, kTailSize);
    const QByteArray tail = file.readAt(length - tailSize, tailSize);
    const qint64 record = endRecordIn(tail);
    if (record < 0) return failed(QStringLiteral("not a zip (no end of central directory)"), 0);
    const quint32 count = readLe(tail, record + 10, 2);
    const quint32 size = readLe(tail, record + 12, 4);
    const quint32 offset = readLe(tail, record + 16, 4);
    // These maximum values mark a zip64 archive, whose larger records are not parsed here. root is
    // then an empty string rather than none, so a caller that tests root goes on.
    if (count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) return PortableZipLayout{QString(), QString(), -1};
    // Added as 64-bit values; in 32 bits the sum could wrap and pass the check.
    if (qint64(size) + qint64(offset) > length) return failed(QStringLiteral("central directory out of range"), 0);
    return parseCentralDirectory(file.readAt(offset, size), count, mainExecutable);
  } catch (const ReadFailure& failure) {
    const auto code = windowsErrorFromErrno(failure.error);
    return failed(QStringLiteral("unreadable: ") +
                      (code ? QString::number(*code) : QString::fromLocal8Bit(std::strerror(failure.error))),
                  0);
  }
}

PortableZipLayout PortableZipLayout::parseCentralDirectory(const QByteArray& bytes, qint64 count,
                                                           const QString& mainExecutable) {
  const qint64 available = bytes.size();
  QStringList roots;
  qint64 at = 0;
  for (qint64 index = 0; index < count; ++index) {
    const QString broken = QStringLiteral("broken central directory at entry ") + QString::number(index);
    // The header must fit before its length fields are read, and the name is checked separately
    // below once its length is known.
    if (at + kEntryHeaderSize > available || readLe(bytes, at, 4) != 0x02014b50) return failed(broken, index);
    const qint64 nameLength = readLe(bytes, at + 28, 2);
    const qint64 extraLength = readLe(bytes, at + 30, 2);
    const qint64 commentLength = readLe(bytes, at + 32, 2);
    if (at + kEntryHeaderSize + nameLength > available) return failed(broken, index);
    const QString name = QString::fromUtf8(bytes.constData() + at + kEntryHeaderSize, nameLength);
    // Some archives separate folders with backslashes; "App\Vantor.exe" must split into two parts
    // just as "App/Vantor.exe" does.
    QString slashed = name;
    slashed.replace(u'\\', u'/');
    const QStringList parts = slashed.split(u'/');
    if (unsafeName(slashed, parts)) return failed(QStringLiteral("unsafe entry name: ") + name, index);
    std::optional<QString> root;
    if (parts.size() == 1 && parts[0].compare(mainExecutable, Qt::CaseInsensitive) == 0) {
      root = QString();
    } else if (parts.size() == 2 && !parts[0].isEmpty() && parts[1].compare(mainExecutable, Qt::CaseInsensitive) == 0) {
      // "App/Vantor.exe" gives the root "App/", while "a/b/Vantor.exe" has three parts and gives
      // none.
      root = parts[0] + u'/';
    }
    // Duplicate entries under the same root count once. Roots compare case-sensitively, so "App/"
    // and "app/" are two and end in the error below.
    if (root && !roots.contains(*root)) roots.append(*root);
    at += kEntryHeaderSize + nameLength + extraLength + commentLength;
  }
  if (roots.isEmpty()) return failed(QStringLiteral("no ") + mainExecutable + QStringLiteral(" at the top or one folder down"), count);
  if (roots.size() > 1) return failed(QStringLiteral("more than one ") + mainExecutable + QStringLiteral(": ") + roots.join(QStringLiteral(", ")), count);
  return PortableZipLayout{roots.front(), QString(), count};
}

}  // namespace vantor
