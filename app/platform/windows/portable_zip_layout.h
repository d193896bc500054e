#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vantor {

// Where a portable package keeps its main executable, read from the zip's
// central directory without touching the entries' data.
struct PortableZipLayout {
  // "" for the top level, "<folder>/" for one folder down; none when the check failed.
  std::optional<QString> root;
  QString error;  // empty on success
  // Directory entries examined: −1 when the check was skipped (zip64), 0 when
  // the directory was never reached.
  qint64 entries = 0;

  bool operator==(const PortableZipLayout&) const = default;

  // The Windows package's main executable; the Linux one is "vantor".
  static inline const QString kWindowsExecutable = QStringLiteral("Vantor.exe");

  // Reads only the file's tail and its central directory. Never throws.
  static PortableZipLayout read(const QString& path, const QString& mainExecutable = kWindowsExecutable);
  // Walks `count` entries of a central directory; any bytes are safe.
  static PortableZipLayout parseCentralDirectory(const QByteArray& bytes, qint64 count,
                                                 const QString& mainExecutable = kWindowsExecutable);
};

}  // namespace vantor
