#pragma once

#include <QByteArray>
#include <QString>

namespace vantor {

// File writes that survive a crash or power loss. New files are created
// user-only (0600). Both throw FileSystemException with the operating
// system's message; any thread.

// Writes "<path>.tmp" beside the target, flushes it to disk and renames it
// over `path`; the temporary file is deleted on failure, so `path` holds
// either its old or its new content, never a partial one.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

// Appends to `path` (creating it) and flushes the bytes to disk.
void appendToFileDurably(const QString& path, const QByteArray& bytes);

// Renames `from` to `to` unless `to` exists: false when it does (nothing
// moved), true when moved.
bool renameWithoutReplacing(const QString& from, const QString& to);

// The temporary name writeFileAtomically uses for `path`.
inline QString temporaryPathFor(const QString& path) { return path + QStringLiteral(".tmp"); }

}  // namespace vantor
