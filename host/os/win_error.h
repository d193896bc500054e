#pragma once

#include <cstdint>

// Windows error numbers as the host's texts print them and its rules decide
// on them. The Linux implementations translate errno through one table.
namespace vantor::os {

inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorBrokenPipe = 109;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorPipeBusy = 231;
inline constexpr std::uint32_t kErrorOperationAborted = 995;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorBufferTooSmall = 603;
// ERROR_CANT_ACCESS_FILE: a link, directory, FIFO or device where a file must be.
inline constexpr std::uint32_t kErrorCantAccessFile = 1920;

// ENOENT 2, ENOTDIR 3, EACCES and EPERM 5, EEXIST 183, ELOOP 1920, EPIPE and ECONNRESET
// 109, ECANCELED 995, EAGAIN (a full listen backlog) 231, 0 stays 0,
// anything else 31.
std::uint32_t Win32FromErrno(int err);

}  // namespace vantor::os
