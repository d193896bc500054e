#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "channels/value.h"

namespace vantor {

// The one answer to a method call: a success with its result, an error with a
// code, an optional message and details, or "not implemented" (no handler, or
// a handler that does not know the method; it may say why in `message`).
struct MethodResult {
  enum class Kind { Success, Error, NotImplemented };

  Kind kind = Kind::NotImplemented;
  Value result;                        // Success only.
  std::string code;                    // Error only.
  std::optional<std::string> message;  // Error and NotImplemented.
  Value details;                       // Error only.

  static MethodResult success(Value result = {});
  static MethodResult error(std::string code, std::optional<std::string> message = std::nullopt,
                            Value details = {});
  static MethodResult notImplemented(std::optional<std::string> message = std::nullopt);

  bool isSuccess() const { return kind == Kind::Success; }
  bool isError() const { return kind == Kind::Error; }
  bool isNotImplemented() const { return kind == Kind::NotImplemented; }

  // Short readable form for logs and test output.
  std::string debugText() const;

  bool operator==(const MethodResult&) const = default;
};

// "success", "error", "notImplemented".
std::string_view methodResultKindName(MethodResult::Kind kind);

// Writes debugText(); test failures print results through this.
std::ostream& operator<<(std::ostream& os, const MethodResult& result);

}  // namespace vantor
