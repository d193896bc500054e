/*
 * Translates errno values into Windows error numbers with one stateless switch; several inputs
 * share a result, so the original errno cannot be recovered.
 */
#include "host/os/win_error.h"

#include <cerrno>

namespace vantor::os {

std::uint32_t Win32FromErrno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case EEXIST: return kErrorAlreadyExists;
    case ELOOP: return kErrorCantAccessFile;
    case EPIPE:
    case ECONNRESET: return kErrorBrokenPipe;
    case ECANCELED: return kErrorOperationAborted;
    case EAGAIN: return kErrorPipeBusy;
    // ETIMEDOUT, for example, has no case and gives 31.
    default: return kErrorGenFailure;
  }
}

}  // namespace vantor::os
