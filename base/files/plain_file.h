#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One discipline for files named by a path that someone else may have put
// there: reads take regular files only (no link followed, no FIFO or device
// waited on, a size limit checked before reading); writes go to a fresh,
// exclusive temporary beside the target with the mode set at creation, are
// flushed, and replace the target with one rename. Standard library and
// POSIX only, so the module and the host can share it. Thread-safe; blocking.
namespace vantor::files {

enum class FileRefusal : int {
  None = 0,
  Missing,     // no such file or folder
  Symlink,     // the last part of the path is a symbolic link
  NotRegular,  // a directory, FIFO, socket or device
  TooLarge,    // larger than the caller's limit
  Linked,      // a secret with more than one name, or not the user's own
  Io,          // any other failure; `error` holds errno
};

std::string_view FileRefusalName(FileRefusal refusal);

struct PlainOpen {
  int fd = -1;  // owned by the caller when >= 0; blocking mode, close-on-exec
  FileRefusal refusal = FileRefusal::None;
  int error = 0;
  std::uint64_t size = 0;
};

// Opens for reading with O_NOFOLLOW | O_NONBLOCK and checks the open file's
// kind and size. `secret`: the file must also have exactly one link and
// belong to the effective user.
PlainOpen OpenPlainFile(const std::string& path, std::uint64_t maxBytes, bool secret = false);

// Opens for appending with O_NOFOLLOW | O_NONBLOCK, creating a missing file
// with `mode` when `create` is set, and checks that a regular file opened: a
// link, a FIFO, a device or a folder at the path is refused, never written
// through or waited on.
PlainOpen OpenPlainFileForAppend(const std::string& path, unsigned mode, bool create = true);

struct PlainRead {
  FileRefusal refusal = FileRefusal::None;
  int error = 0;
  std::string bytes;
  bool ok() const { return refusal == FileRefusal::None; }
};

PlainRead ReadPlainFile(const std::string& path, std::uint64_t maxBytes, bool secret = false);

// The last `tailBytes` bytes of a regular file of any size (all of it when it
// is shorter), as it was when opened.
PlainRead ReadPlainFileTail(const std::string& path, std::uint64_t tailBytes);

// "<path>.tmp-<16 random hex digits>".
std::string UniqueTempPath(const std::string& path);

struct PlainWrite {
  int error = 0;  // errno of the failing step, 0 on success
  std::string_view step;  // "create", "write", "flush" or "rename"
  bool ok() const { return error == 0; }
};

// Writes `bytes` to a new exclusive temporary created with `mode`, fsyncs it
// and renames it over `path`; a failure removes the temporary and leaves the
// target as it was. The rename replaces whatever name is at `path` (a link
// there is replaced, never written through).
PlainWrite ReplacePlainFile(const std::string& path, std::string_view bytes, unsigned mode);

}  // namespace vantor::files
