#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vantor::os {
class File;
class FileSystem;
}  // namespace vantor::os

namespace vantor::fastmode {

// The quick-mode kernel's log: everything it prints and the host's own
// lines, appended to core.log (rotated to core.old.log past 2 MiB), and the
// last 8192 bytes kept in memory for classifying how a start or a run ended.
// Thread-safe: the output pump and the controller share it under its mutex.
// File failures never stop the tail from collecting.
class CoreLog final {
 public:
  static constexpr std::size_t kTailBytes = 8192;
  static constexpr std::int64_t kRotateBytes = 2097152;

  explicit CoreLog(os::FileSystem& fs);
  ~CoreLog();

  // Each kernel start: new paths, an empty tail, the file opened again.
  void Begin(std::string logPath, std::string oldLogPath);
  void Append(std::string_view bytes);
  // The text followed by CR LF.
  void AppendHostLine(std::string_view text);
  void Reopen();
  void Close();
  std::string Tail() const;

  static bool ShouldRotate(std::int64_t size, std::size_t adding) {
    return size + static_cast<std::int64_t>(adding) > kRotateBytes;
  }
  static void KeepTail(std::string& tail, std::string_view bytes);

 private:
  void reopenLocked();

  os::FileSystem& m_fs;
  mutable std::mutex m_mutex;
  std::unique_ptr<os::File> m_file;
  std::int64_t m_size = 0;
  std::string m_path;
  std::string m_oldPath;
  std::string m_tail;
};

}  // namespace vantor::fastmode
