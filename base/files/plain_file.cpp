/*
 * Opens, reads and replaces files by path, refusing whatever is not a regular file. Both open
 * functions pass their descriptor through one check, which examines the opened file rather than
 * the path, so a name swapped in between changes nothing. The two readers start from that
 * descriptor and the size it reported, then cope with the file growing or shrinking as they read.
 * Replacement writes a temporary file beside the target and renames it over.
 */
#include "base/files/plain_file.h"
#include "base/files/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>

namespace vantor::files {
namespace {

FileRefusal refusalOfErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return FileRefusal::Missing;
    case ELOOP: return FileRefusal::Symlink;
    case ENXIO:  // a FIFO without its other end, a socket
    case ENODEV:
    case EISDIR: return FileRefusal::NotRegular;
    default: return FileRefusal::Io;
  }
}

// Puts the returned error code into errno, where ReplacePlainFile looks for it as after a plain
// system call.
bool writeAll(int fd, std::string_view bytes) {
  const int error = WriteAll(fd, bytes.data(), bytes.size());
  if (error != 0) errno = error;
  return error == 0;
}

}  // namespace

std::string_view FileRefusalName(FileRefusal refusal) {
  switch (refusal) {
    case FileRefusal::None: return "none";
    case FileRefusal::Missing: return "missing";
    case FileRefusal::Symlink: return "symlink";
    case FileRefusal::NotRegular: return "not_regular";
    case FileRefusal::TooLarge: return "too_large";
    case FileRefusal::Linked: return "linked";
    case FileRefusal::Io: return "io";
  }
  return "io";
}

namespace {

// Judges what `open` gave (fd, or -1 with errno) and hands over a regular
// file's descriptor in blocking mode.
PlainOpen checkOpened(int fd, std::uint64_t maxBytes, bool secret) {
  PlainOpen r;
  if (fd < 0) {
    r.error = errno;
    r.refusal = refusalOfErrno(r.error);
    return r;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    r.error = errno;
    r.refusal = FileRefusal::Io;
  } else if (!S_ISREG(st.st_mode)) {
    r.refusal = FileRefusal::NotRegular;
  } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    r.refusal = FileRefusal::TooLarge;
  } else if (secret && (st.st_nlink != 1 || st.st_uid != ::geteuid())) {
    // A secret file must have exactly one hard link and belong to the effective user.
    r.refusal = FileRefusal::Linked;
  }
  if (r.refusal != FileRefusal::None) {
    ::close(fd);
    return r;
  }
  // Regular files never block; clear the flag so callers see ordinary I/O.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  r.fd = fd;
  r.size = static_cast<std::uint64_t>(st.st_size);
  return r;
}

}  // namespace

PlainOpen OpenPlainFile(const std::string& path, std::uint64_t maxBytes, bool secret) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so that it can be refused by
  // its type; O_NOFOLLOW makes a symlink in the last path component fail with ELOOP.
  return checkOpened(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY), maxBytes,
                     secret);
}

PlainOpen OpenPlainFileForAppend(const std::string& path, unsigned mode, bool create) {
  const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0);
  return checkOpened(::open(path.c_str(), flags, static_cast<mode_t>(mode)), UINT64_MAX, false);
}

PlainRead ReadPlainFile(const std::string& path, std::uint64_t maxBytes, bool secret) {
  PlainRead r;
  const PlainOpen opened = OpenPlainFile(path, maxBytes, secret);
  if (opened.fd < 0) {
    r.refusal = opened.refusal;
    r.error = opened.error;
    return r;
  }
  // Read to the end, but never past the limit: the file may grow meanwhile.
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(opened.size));
  std::size_t got = 0;
  while (true) {
    if (got == bytes.size()) {
      // A full buffer at the limit does not tell whether the file ends here, so one more byte is
      // asked for: with a limit of 100, a file of exactly 100 bytes passes and one grown to 101 is
      // too large.
      if (bytes.size() >= maxBytes) {
        char probe = 0;
        const ssize_t more = ::read(opened.fd, &probe, 1);
        if (more > 0) {
          r.refusal = FileRefusal::TooLarge;
          break;
        }
        if (more < 0 && errno == EINTR) continue;
        if (more < 0) {
          r.error = errno;
          r.refusal = FileRefusal::Io;
        }
        break;
      }
      // Below the limit the buffer grows even when the reported size was right, as only a read of
      // 0 proves the end: 100 bytes under a limit of 1000 get a buffer of 1000, cut back to 100
      // afterwards.
      bytes.resize(std::min<std::uint64_t>(maxBytes, bytes.size() + 65536));
    }
    const ssize_t n = ::read(opened.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = errno;
      r.refusal = FileRefusal::Io;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(opened.fd);
  if (r.refusal == FileRefusal::None) {
    bytes.resize(got);
    r.bytes = std::move(bytes);
  }
  return r;
}

PlainRead ReadPlainFileTail(const std::string& path, std::uint64_t tailBytes) {
  PlainRead r;
  const PlainOpen opened = OpenPlainFile(path, UINT64_MAX);
  if (opened.fd < 0) {
    r.refusal = opened.refusal;
    r.error = opened.error;
    return r;
  }
  const UniqueFd fd(opened.fd);
  // A 1000-byte file with a tail of 300 is read from 700; one no longer than the tail is read
  // whole.
  const std::uint64_t from = opened.size > tailBytes ? opened.size - tailBytes : 0;
  std::string bytes(static_cast<std::size_t>(opened.size - from), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = errno;
      r.refusal = FileRefusal::Io;
      return r;
    }
    if (n == 0) break;  // cut short meanwhile
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  r.bytes = std::move(bytes);
  return r;
}

std::string UniqueTempPath(const std::string& path) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  const std::uint64_t n = generator();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = path + ".tmp-";
  // Sixteen hex digits, highest four bits first, leading zeros kept.
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(n >> shift) & 0xF]);
  return out;
}

PlainWrite ReplacePlainFile(const std::string& path, std::string_view bytes, unsigned mode) {
  PlainWrite r;
  std::string temp;
  int fd = -1;
  // O_EXCL refuses a name already taken, so another is drawn, up to eight tries in all; any other
  // error ends the loop at once.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = UniqueTempPath(path);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    r.error = errno;
    r.step = "create";
    return r;
  }
  if (!writeAll(fd, bytes)) {
    r.error = errno;
    r.step = "write";
  } else if (::fsync(fd) != 0) {
    r.error = errno;
    r.step = "flush";
  }
  ::close(fd);
  // Reached with no error only after the write and the flush succeeded, so the path keeps its old
  // contents until the complete new ones take its name in one step.
  if (r.error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
    r.error = errno;
    r.step = "rename";
  }
  if (r.error != 0) ::unlink(temp.c_str());
  return r;
}

}  // namespace vantor::files
