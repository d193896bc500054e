#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

// A file operation of the update code that failed, with the Windows number
// of the operating system's error (none when it has no counterpart).
class UpdateFileError final : public std::exception {
 public:
  UpdateFileError(QString operation, std::optional<int> code);
  const QString& operation() const { return m_operation; }
  const std::optional<int>& code() const { return m_code; }
  // The code as text, empty when there is none.
  QString codeText() const { return m_code ? QString::number(*m_code) : QString(); }
  // 28, 39 or 112.
  bool isDiskFull() const;
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  QString m_operation;
  std::optional<int> m_code;
  std::string m_what;
};

// An open file being written; close() flushes it.
class UpdateFileWriter {
 public:
  virtual ~UpdateFileWriter() = default;
  virtual void write(const QByteArray& bytes) = 0;  // throws UpdateFileError
  virtual void close() = 0;                         // flushes; errors ignored
};

// One name in a folder, as the folder holds it (links not followed).
struct UpdateFolderEntry {
  enum class Kind { regular, directory, other };
  QString name;
  Kind kind = Kind::other;           // also `other` when its kind cannot be read
  std::optional<qint64> modifiedMs;  // none when it cannot be read
};

// The file operations of the downloader; each throws UpdateFileError unless
// it says otherwise. A seam so tests can make any of them fail. Reads and
// appends take only a regular file at the name itself: a link, a FIFO, a
// device or a folder there is refused at once, never followed or waited on.
class UpdateFileSystem {
 public:
  virtual ~UpdateFileSystem() = default;

  virtual void makeDirectories(const QString& path) = 0;
  // None when nothing is there.
  virtual std::optional<qint64> sizeOf(const QString& path) = 0;
  // Nothing there is no failure.
  virtual void remove(const QString& path) = 0;
  virtual void rename(const QString& from, const QString& to) = 0;
  // At most `limit` bytes; none when missing or unreadable. Never throws.
  virtual std::optional<QByteArray> readSmall(const QString& path, qint64 limit) = 0;
  // Replaces the file with `bytes` in one write and flushes it.
  virtual void writeWhole(const QString& path, const QByteArray& bytes) = 0;
  virtual std::unique_ptr<UpdateFileWriter> openForWriting(const QString& path, bool append) = 0;
  // Lower-case hexadecimal SHA-256 of the file, streamed; none on any error.
  // Called on worker threads, while other operations run on the loop.
  virtual std::optional<QString> sha256Of(const QString& path) = 0;
  // The entries of a folder; none when no folder is there (a link to one
  // counts as none).
  virtual std::optional<std::vector<UpdateFolderEntry>> list(const QString& folder) = 0;
  // A folder and all it holds; nothing there is no failure.
  virtual void removeTree(const QString& path) = 0;

  // The operating system's files.
  static UpdateFileSystem& local();
};

}  // namespace vantor
