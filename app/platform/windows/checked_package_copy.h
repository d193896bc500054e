#pragma once

#include <QString>

namespace vantor {

// Copies a verified package to a new file while hashing the bytes read, so
// what is started later is exactly what was checked. The copy is created
// new (never through an existing name) and user-only; it becomes executable
// for the user only when size and SHA-256 both match. Throws UpdateFileError
// when a file operation fails. Safe on any thread.
struct CheckedPackageCopy {
  // False when the bytes do not match (the partial copy is removed).
  static bool copy(const QString& source, const QString& target, qint64 size, const QString& sha256);
};

}  // namespace vantor
