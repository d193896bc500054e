/*
 * Puts injected failures in front of real file operations. Each path operation first asks the
 * shared failure plan for a code and returns a nonzero one before the disk is touched; otherwise
 * the real file system does the work. Files that open successfully are wrapped, so their later
 * writes and flushes consult the same plan and the same short-write switch.
 */
#include "host/os/fake/fake_file_system.h"

namespace vantor::os {
namespace {

class FaultyFile final : public File {
 public:
  FaultyFile(std::unique_ptr<File> real, FailurePlan& plan, std::atomic<bool>& shortWrites)
      : m_real(std::move(real)), m_plan(plan), m_shortWrites(shortWrites) {}

  std::uint32_t Size(std::uint64_t* size) override { return m_real->Size(size); }
  std::uint32_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length, std::size_t* got) override {
    return m_real->ReadAt(offset, buffer, length, got);
  }
  std::uint32_t Write(const void* data, std::size_t length, std::size_t* written) override {
    if (const std::uint32_t e = m_plan.take("write")) {
      *written = 0;
      return e;
    }
    // Half is rounded down: 7 bytes become 3, and 1 becomes 0. The result code is still the real
    // write's, so a caller notices only by comparing `written` with the length it asked for.
    if (m_shortWrites && length > 0) return m_real->Write(data, length / 2, written);
    return m_real->Write(data, length, written);
  }
  std::uint32_t Flush() override {
    if (const std::uint32_t e = m_plan.take("flush")) return e;
    return m_real->Flush();
  }

 private:
  std::unique_ptr<File> m_real;
  // The plan and the switch belong to the file system that opened the file, which must outlive it.
  // Being references, they let a later change reach files already open.
  FailurePlan& m_plan;
  std::atomic<bool>& m_shortWrites;
};

}  // namespace

// The real open has already run and filled `out` when this is entered. On failure `out` stays as
// that call left it.
std::uint32_t FakeFileSystem::wrap(std::uint32_t result, std::unique_ptr<File>* out) {
  if (result == 0) *out = std::make_unique<FaultyFile>(std::move(*out), m_plan, m_shortWrites);
  return result;
}

std::uint32_t FakeFileSystem::CreateDirectories(const std::string& path) {
  if (const std::uint32_t e = m_plan.take("mkdir")) return e;
  return m_real.CreateDirectories(path);
}

std::uint32_t FakeFileSystem::OpenSharedRead(const std::string& path, std::unique_ptr<File>* out) {
  if (const std::uint32_t e = m_plan.take("open")) return e;
  return wrap(m_real.OpenSharedRead(path, out), out);
}

std::uint32_t FakeFileSystem::Create(const std::string& path, bool userOnly, std::unique_ptr<File>* out) {
  if (const std::uint32_t e = m_plan.take("open")) return e;
  return wrap(m_real.Create(path, userOnly, out), out);
}

std::uint32_t FakeFileSystem::OpenAppend(const std::string& path, std::unique_ptr<File>* out) {
  if (const std::uint32_t e = m_plan.take("open")) return e;
  return wrap(m_real.OpenAppend(path, out), out);
}

std::uint32_t FakeFileSystem::RenameOver(const std::string& from, const std::string& to) {
  if (const std::uint32_t e = m_plan.take("rename")) return e;
  return m_real.RenameOver(from, to);
}

std::uint32_t FakeFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  if (const std::uint32_t e = m_plan.take("rename")) return e;
  return m_real.RenameNoReplace(from, to);
}

std::uint32_t FakeFileSystem::Delete(const std::string& path) {
  if (const std::uint32_t e = m_plan.take("delete")) return e;
  return m_real.Delete(path);
}

std::uint32_t FakeFileSystem::Attributes(const std::string& path, FileAttributes* out) {
  if (const std::uint32_t e = m_plan.take("attributes")) return e;
  return m_real.Attributes(path, out);
}

}  // namespace vantor::os
