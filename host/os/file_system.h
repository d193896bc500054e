#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vantor::os {

struct FileAttributes {
  bool directory = false;
  std::uint64_t size = 0;
};

// An open file. Calls return 0 or a Windows error.
class File {
 public:
  virtual ~File() = default;
  virtual std::uint32_t Size(std::uint64_t* size) = 0;
  virtual std::uint32_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length, std::size_t* got) = 0;
  // May write fewer bytes than asked; `written` tells how many.
  virtual std::uint32_t Write(const void* data, std::size_t length, std::size_t* written) = 0;
  virtual std::uint32_t Flush() = 0;
};

// Files on this machine's disk, paths with the native separator. Calls
// return 0 or a Windows error (2 missing, 3 missing folder, 5 denied, 183
// exists, 1920 not a regular file or a link where a file must be). No call
// follows a symbolic link at the last part of a path, and no open waits on a
// FIFO or device.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Makes the folder and its missing ancestors; an existing folder is fine.
  virtual std::uint32_t CreateDirectories(const std::string& path) = 0;
  // Opens a regular file for reading while others may write, rename or delete it.
  virtual std::uint32_t OpenSharedRead(const std::string& path, std::unique_ptr<File>* out) = 0;
  // Opens for reading and holds the file for as long as `out` lives: on
  // Windows others may then only read it. Linux cannot stop another writer
  // (the lock is advisory), so a holder must read the file through `out`,
  // never through the path again.
  virtual std::uint32_t OpenHold(const std::string& path, std::unique_ptr<File>* out) {
    return OpenSharedRead(path, out);
  }
  // Creates a new file, failing with 183 when the name exists (a file, a
  // link, anything); `userOnly` creates it readable by its owner only. Give
  // it a fresh name (files::UniqueTempPath) and rename it into place.
  virtual std::uint32_t Create(const std::string& path, bool userOnly, std::unique_ptr<File>* out) = 0;
  // Opens a regular file for appending, creating a missing file user-only
  // (host logs may carry node addresses).
  virtual std::uint32_t OpenAppend(const std::string& path, std::unique_ptr<File>* out) = 0;
  // Moves `from` over `to`, replacing it.
  virtual std::uint32_t RenameOver(const std::string& from, const std::string& to) = 0;
  // Moves `from` to `to` only when nothing is named `to` (183 otherwise).
  virtual std::uint32_t RenameNoReplace(const std::string& from, const std::string& to) = 0;
  virtual std::uint32_t Delete(const std::string& path) = 0;
  virtual std::uint32_t Attributes(const std::string& path, FileAttributes* out) = 0;
};

}  // namespace vantor::os
