/*
 * Implements the file system interface on POSIX calls, returning 0 or a Windows error code.
 * Opening goes through one of two helpers: openFile for files that must be new, and openRegular
 * for paths where something may already exist. Both hand back an FdFile, which owns the descriptor
 * and closes it when destroyed. Out parameters are set only on success, except the byte count of
 * Write.
 */
#include "host/os/linux/linux_file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/os/win_error.h"

namespace vantor::os {
namespace {

// Has to be called straight after the failing call, before anything else can change errno.
std::uint32_t fileError() { return Win32FromErrno(errno); }

// Owns the descriptor passed in, so nobody else may close it.
class FdFile final : public File {
 public:
  explicit FdFile(int fd) : m_fd(fd) {}
  ~FdFile() override { ::close(m_fd); }

  std::uint32_t Size(std::uint64_t* size) override {
    struct stat st{};
    if (::fstat(m_fd, &st) != 0) return fileError();
    *size = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }

  std::uint32_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length, std::size_t* got) override {
    while (true) {
      // pread leaves the file position alone, so reads at different offsets don't disturb each
      // other. A count of 0 means that the offset is at or past the end.
      const ssize_t n = ::pread(m_fd, buffer, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fileError();
      *got = static_cast<std::size_t>(n);
      return 0;
    }
  }

  // Continues after short writes until everything is written. On an error, written tells how many
  // bytes went out before it.
  std::uint32_t Write(const void* data, std::size_t length, std::size_t* written) override {
    std::size_t done = 0;
    const auto* p = static_cast<const char*>(data);
    while (done < length) {
      const ssize_t n = ::write(m_fd, p + done, length - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *written = done;
        return fileError();
      }
      done += static_cast<std::size_t>(n);
    }
    *written = done;
    return 0;
  }

  std::uint32_t Flush() override { return ::fsync(m_fd) == 0 ? 0 : fileError(); }

  int fd() const { return m_fd; }

 private:
  int m_fd;
};

std::uint32_t openFile(const std::string& path, int flags, mode_t mode, std::unique_ptr<File>* out) {
  // With O_CREAT, the process's umask can still narrow the given mode.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fileError();
  *out = std::make_unique<FdFile>(fd);
  return 0;
}

// A regular file only, opened without following a link or waiting on a FIFO.
std::uint32_t openRegular(const std::string& path, int flags, std::unique_ptr<File>* out) {
  // O_NONBLOCK keeps the open from waiting on a FIFO; the flag is cleared again once the file is
  // known to be regular. The mode matters only when flags contain O_CREAT.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  // ENXIO is what opening a FIFO for writing gives when nobody reads it, so it is reported like
  // any other file of the wrong kind.
  if (fd < 0) return errno == ENXIO || errno == ENODEV ? kErrorCantAccessFile : fileError();
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::uint32_t e = S_ISREG(st.st_mode) ? fileError() : kErrorCantAccessFile;
    ::close(fd);
    return e;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *out = std::make_unique<FdFile>(fd);
  return 0;
}

}  // namespace

std::uint32_t LinuxFileSystem::CreateDirectories(const std::string& path) {
  if (path.empty()) return kErrorPathNotFound;
  std::size_t pos = 0;
  while (true) {
    const std::size_t next = path.find('/', pos);
    const std::string partial = path.substr(0, next);
    // Existing parents are expected, so EEXIST passes here and the check at the end decides.
    if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fileError();
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fileError();
  // Something other than a folder already holds the name.
  return S_ISDIR(st.st_mode) ? 0 : kErrorAlreadyExists;
}

std::uint32_t LinuxFileSystem::OpenSharedRead(const std::string& path, std::unique_ptr<File>* out) {
  return openRegular(path, O_RDONLY, out);
}

std::uint32_t LinuxFileSystem::OpenHold(const std::string& path, std::unique_ptr<File>* out) {
  // openRegular stores an FdFile on success, which is what makes the downcast below valid.
  if (const std::uint32_t e = openRegular(path, O_RDONLY, out)) return e;
  // Advisory only: it tells cooperating writers, it stops nobody.
  ::flock(static_cast<FdFile&>(**out).fd(), LOCK_SH | LOCK_NB);
  return 0;
}

std::uint32_t LinuxFileSystem::Create(const std::string& path, bool userOnly, std::unique_ptr<File>* out) {
  // O_EXCL makes an existing file an error instead of opening or truncating it.
  return openFile(path, O_WRONLY | O_CREAT | O_EXCL, userOnly ? 0600 : 0644, out);
}

std::uint32_t LinuxFileSystem::OpenAppend(const std::string& path, std::unique_ptr<File>* out) {
  // With O_APPEND each write lands at the current end of the file, even if another process has
  // extended it.
  return openRegular(path, O_WRONLY | O_CREAT | O_APPEND, out);
}

std::uint32_t LinuxFileSystem::RenameOver(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : fileError();
}

std::uint32_t LinuxFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  // The kernel checks and renames in one step, so no other process can create the target in
  // between; an existing target gives EEXIST.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : fileError();
}

std::uint32_t LinuxFileSystem::Delete(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : fileError();
}

std::uint32_t LinuxFileSystem::Attributes(const std::string& path, FileAttributes* out) {
  struct stat st{};
  // Follows links, unlike the open calls above, so a link reports the size and kind of its target.
  if (::stat(path.c_str(), &st) != 0) return fileError();
  out->directory = S_ISDIR(st.st_mode);
  out->size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

}  // namespace vantor::os
