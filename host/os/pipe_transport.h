#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vantor::os {

// One connected instance of a named pipe. Read and Write block; CancelIo
// aborts them from any thread and is harmless at any time, also after Close
// (it never reaches a descriptor that was handed out again).
class PipeConnection {
 public:
  virtual ~PipeConnection() = default;
  virtual std::uint32_t Write(const void* data, std::size_t length, std::size_t* written) = 0;
  // `got` 0 with result 0: the server closed.
  virtual std::uint32_t Read(void* buffer, std::size_t length, std::size_t* got) = 0;
  virtual void CancelIo() = 0;
  virtual void Close() = 0;
  // The serving process and its user as the operating system reports them.
  virtual bool ServerProcess(std::uint32_t* pid, std::uint32_t* uid) = 0;
};

// Named pipes ("\\.\pipe\<name>"). Open answers 0, 2 (no such pipe), 5
// (denied), 231 (no free instance) or another Windows error.
class PipeTransport {
 public:
  virtual ~PipeTransport() = default;
  virtual std::uint32_t Open(std::u16string_view pipeName, std::shared_ptr<PipeConnection>* out) = 0;
  // Waits at most `ms` for a free instance; the caller opens again either way.
  virtual void WaitForInstance(std::u16string_view pipeName, std::int64_t ms) = 0;
};

}  // namespace vantor::os
