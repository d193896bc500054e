#pragma once

#include <QString>

#include <exception>

namespace vantor {

// The name of a failure's type for log lines and reason texts, without
// namespaces: "SecureKeyStoreException", "VantorFailure", "runtime_error".
QString failureKindName(const std::exception& failure);
// As above for a caught failure of any type; "unknown" for a non-exception.
QString failureKindName(const std::exception_ptr& failure);
// The text of a caught failure for log lines: the transport failure's text
// form, else what() read as UTF-8; "unknown" for a non-exception.
QString failureText(const std::exception_ptr& failure);

}  // namespace vantor
