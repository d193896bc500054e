#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace vantor {

// File writes that survive a crash or power loss, and reads that cannot be
// made to hang or to swallow memory by whatever sits at a path. Any thread.

// Who may read a file that a write creates.
enum class NewFileAccess {
  userOnly,  // 0600: secrets and anything private to the user
  usual,     // 0666 less the process's umask
};

// Writes `bytes` to a temporary file beside `path` that no other writer can
// share (created exclusively under a fresh name "<name>.tmp-<pid>-<random>"),
// flushes it to disk and renames it over `path`. Returns only once the rename
// has happened; otherwise throws FileSystemException with the operating
// system's message and deletes its temporary file, so `path` holds either its
// old or its new content, never a partial one.
void writeFileAtomically(const QString& path, const QByteArray& bytes,
                         NewFileAccess access = NewFileAccess::userOnly);

// Deletes temporary files that writeFileAtomically left beside `path` in runs
// that ended before renaming them: files of its name pattern whose writing
// process is gone, or that are more than a day old. A write still in progress
// elsewhere is left alone; every error is ignored.
void sweepStaleTemporaries(const QString& path);

// Appends to `path` (creating it user-only) and flushes the bytes to disk;
// returns the file's size after the append. Only a regular file at the path
// itself is written: a link, a FIFO, a device or a folder there throws
// FileSystemException at once, as does any other failure.
qint64 appendToFileDurably(const QString& path, const QByteArray& bytes);

// Renames `from` to `to` unless `to` exists: false when it does (nothing
// moved), true when moved. Throws FileSystemException.
bool renameWithoutReplacing(const QString& from, const QString& to);

// The whole content of a regular file, read without blocking on anything
// else that may sit at the path (a FIFO, a device, a folder) and without
// reading more than a limit.
struct RegularFileRead {
  enum class Outcome {
    read,        // `bytes` holds the content
    missing,     // nothing at the path (or a link to nothing)
    notRegular,  // something other than a regular file
    tooLarge,    // more than the limit
    failed,      // the operating system refused or failed: `message`
  };
  Outcome outcome = Outcome::missing;
  QByteArray bytes;
  QString message;
};
RegularFileRead readRegularFile(const QString& path, qint64 maxBytes);

}  // namespace vantor
