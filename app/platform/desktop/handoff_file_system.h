#pragma once

#include <QString>
#include <QtGlobal>

#include <exception>
#include <optional>
#include <string>

namespace vantor {

// A failed file operation with the Windows error number the system's errno
// corresponds to (none when there is no equivalent) and the system's message.
class HandoffFileError final : public std::exception {
 public:
  HandoffFileError(std::optional<int> windowsError, QString osMessage);
  // The errno read through the shared errno → Windows table.
  static HandoffFileError fromErrno(int error);

  const std::optional<int>& windowsError() const { return m_windowsError; }
  const QString& osMessage() const { return m_osMessage; }
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  std::optional<int> m_windowsError;
  QString m_osMessage;
  std::string m_what;
};

// The file operations of the file hand-off, replaceable in tests (where a
// process running as root is stopped by no permission bit). Failures are
// HandoffFileError. Any thread.
class HandoffFileSystem {
 public:
  virtual ~HandoffFileSystem() = default;

  // Something (file, folder or link, even a dangling one) has this name.
  virtual bool exists(const QString& path);
  virtual bool isFile(const QString& path);
  // Creates the folder and its parents.
  virtual void createFolder(const QString& path);
  // Copies to a new file `to` (never over an existing one) and flushes it;
  // on failure no part of `to` is left behind.
  virtual void copy(const QString& from, const QString& to);
  virtual void remove(const QString& path);

 protected:
  // Writes one chunk of a copy to the open target.
  virtual void writeChunk(int fd, const char* data, qint64 size);
};

}  // namespace vantor
