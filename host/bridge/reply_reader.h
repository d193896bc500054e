#pragma once

#include <string>
#include <string_view>

#include "host/bridge/helper_protocol.h"

namespace vantor::helper {

enum class DecodeStatus : int {
  Ok = 0,
  Empty = 1,
  TooLarge = 2,
  BadJson = 3,
  NotObject = 4,
  WrongType = 5,
  TooDeep = 6,
  TrailingData = 7,
};

std::string_view DecodeStatusText(int code);
inline std::string_view DecodeStatusText(DecodeStatus status) { return DecodeStatusText(static_cast<int>(status)); }

// Reads one reply line (without its LF) in a single pass, keeping only the
// known keys of the outer object; other members are syntax-checked and
// skipped without building anything. On Ok `reply` is replaced whole and
// `error` cleared; otherwise `reply` is untouched and `error` gets the text.
// Never throws, whatever the bytes.
DecodeStatus DecodeResponse(std::string_view line, HelperReply* reply, std::string* error);

}  // namespace vantor::helper
