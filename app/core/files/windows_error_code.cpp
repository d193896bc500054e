/*
 * Maps errno values to Windows error numbers in a single switch. Several values can share a
 * number, so the result cannot be turned back: 5 may come from EPERM, EACCES or EISDIR. A value
 * without a case, 0 included, gives nullopt.
 */
#include "core/files/windows_error_code.h"

#include <cerrno>

namespace vantor {

std::optional<int> windowsErrorFromErrno(int error) {
  switch (error) {
    case EPERM:
    case EACCES:
    case EISDIR: return 5;           // ERROR_ACCESS_DENIED
    // ENOENT also covers a missing parent folder; errno does not distinguish the two, so both give
    // 2.
    case ENOENT: return 2;           // ERROR_FILE_NOT_FOUND
    case ENOTDIR: return 3;          // ERROR_PATH_NOT_FOUND
    case EMFILE:
    case ENFILE: return 4;           // ERROR_TOO_MANY_OPEN_FILES
    case ENOMEM: return 8;           // ERROR_NOT_ENOUGH_MEMORY
    case EXDEV: return 17;           // ERROR_NOT_SAME_DEVICE
    case EROFS: return 19;           // ERROR_WRITE_PROTECT
    case EBUSY:
    case ETXTBSY: return 32;         // ERROR_SHARING_VIOLATION
    case EINVAL: return 87;          // ERROR_INVALID_PARAMETER
    case ENOSPC:
    case EDQUOT: return 112;         // ERROR_DISK_FULL
    case ENOTEMPTY: return 145;      // ERROR_DIR_NOT_EMPTY
    case EEXIST: return 183;         // ERROR_ALREADY_EXISTS
    case ENAMETOOLONG: return 206;   // ERROR_FILENAME_EXCED_RANGE
    case EFBIG: return 223;          // ERROR_FILE_TOO_LARGE
    case EIO: return 1117;           // ERROR_IO_DEVICE
    default: return std::nullopt;
  }
}

}  // namespace vantor
