#pragma once

#include <optional>

namespace vantor {

// The Windows error number that stands for a POSIX errno in texts and rules
// written for Windows numbers (ENOSPC and EDQUOT → 112, EACCES and EPERM →
// 5, ENOTEMPTY → 145, …); none for an errno without a counterpart. A raw
// errno is never compared with a Windows number.
std::optional<int> windowsErrorFromErrno(int error);

}  // namespace vantor
