/*
 * Appends a byte stream to a file and keeps its newest bytes in memory. Begin sets both paths and
 * opens the file; after that Append feeds the tail first and the file second. One mutex covers
 * tail, file and size, so a failed open or write costs only file content.
 */
#include "host/fastmode/core_log.h"

#include "host/os/file_system.h"

namespace vantor::fastmode {

CoreLog::CoreLog(os::FileSystem& fs) : m_fs(fs) {}
CoreLog::~CoreLog() = default;

void CoreLog::KeepTail(std::string& tail, std::string_view bytes) {
  if (bytes.size() >= kTailBytes) {
    tail.assign(bytes.substr(bytes.size() - kTailBytes));
    return;
  }
  tail.append(bytes);
  // 8000 bytes held plus 500 new make 8500, so the oldest 308 go.
  if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
}

void CoreLog::Begin(std::string logPath, std::string oldLogPath) {
  std::lock_guard lock(m_mutex);
  m_path = std::move(logPath);
  m_oldPath = std::move(oldLogPath);
  m_tail.clear();
  reopenLocked();
}

void CoreLog::Append(std::string_view bytes) {
  std::lock_guard lock(m_mutex);
  KeepTail(m_tail, bytes);
  if (m_file && ShouldRotate(m_size, bytes.size())) {
    m_file.reset();
    if (!m_oldPath.empty()) m_fs.RenameOver(m_path, m_oldPath);
    m_size = 0;
    // reopenLocked reads the size back from disk, so after a failed rename the next append tries
    // to rotate again.
    if (!m_path.empty()) reopenLocked();
  }
  if (m_file) {
    std::size_t written = 0;
    m_file->Write(bytes.data(), bytes.size(), &written);
    m_size += static_cast<std::int64_t>(written);
  }
}

void CoreLog::AppendHostLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  Append(line);
}

void CoreLog::Reopen() {
  std::lock_guard lock(m_mutex);
  reopenLocked();
}

void CoreLog::Close() {
  std::lock_guard lock(m_mutex);
  m_file.reset();
}

std::string CoreLog::Tail() const {
  std::lock_guard lock(m_mutex);
  return m_tail;
}

// Needs m_mutex held; it does not lock, as std::mutex is not recursive.
void CoreLog::reopenLocked() {
  m_file.reset();
  m_size = 0;
  if (m_path.empty()) return;
  std::unique_ptr<os::File> file;
  // The log may carry what the kernel prints about nodes: user-only.
  if (m_fs.OpenAppend(m_path, &file) != 0) return;
  std::uint64_t size = 0;
  if (file->Size(&size) == 0) m_size = static_cast<std::int64_t>(size);
  m_file = std::move(file);
}

}  // namespace vantor::fastmode
