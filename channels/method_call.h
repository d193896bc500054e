#pragma once

#include <string>

#include "channels/value.h"

namespace vantor {

// One call on a method channel: the method's name and its arguments (null
// when the caller gave none).
struct MethodCall {
  std::string method;
  Value arguments;

  bool operator==(const MethodCall&) const = default;
};

}  // namespace vantor
