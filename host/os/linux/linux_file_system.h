/*
 * Declares the Linux implementation of the FileSystem interface. The class adds no data members of
 * its own, so one instance can serve several holders. Results come back as 32-bit codes, and a
 * call that opens a file hands it over through a unique_ptr, which makes the caller its owner.
 */
#pragma once

#include "host/os/file_system.h"

namespace vantor::os {

class LinuxFileSystem final : public FileSystem {
 public:
  std::uint32_t CreateDirectories(const std::string& path) override;
  std::uint32_t OpenSharedRead(const std::string& path, std::unique_ptr<File>* out) override;
  std::uint32_t OpenHold(const std::string& path, std::unique_ptr<File>* out) override;
  std::uint32_t Create(const std::string& path, bool userOnly, std::unique_ptr<File>* out) override;
  std::uint32_t OpenAppend(const std::string& path, std::unique_ptr<File>* out) override;
  std::uint32_t RenameOver(const std::string& from, const std::string& to) override;
  std::uint32_t RenameNoReplace(const std::string& from, const std::string& to) override;
  std::uint32_t Delete(const std::string& path) override;
  std::uint32_t Attributes(const std::string& path, FileAttributes* out) override;
};

}  // namespace vantor::os
