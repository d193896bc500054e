/*
 * Builds method results and renders them as text. Each factory starts from a default MethodResult
 * and sets only the fields of its kind, so the other fields keep their defaults and equality,
 * which compares every field, is not upset by leftovers.
 */
#include "channels/method_result.h"

#include <ostream>

namespace vantor {

MethodResult MethodResult::success(Value result) {
  MethodResult r;
  r.kind = Kind::Success;
  r.result = std::move(result);
  return r;
}

MethodResult MethodResult::error(std::string code, std::optional<std::string> message, Value details) {
  MethodResult r;
  r.kind = Kind::Error;
  r.code = std::move(code);
  r.message = std::move(message);
  r.details = std::move(details);
  return r;
}

MethodResult MethodResult::notImplemented(std::optional<std::string> message) {
  MethodResult r;
  r.kind = Kind::NotImplemented;
  r.message = std::move(message);
  return r;
}

std::string MethodResult::debugText() const {
  // An absent message prints as null; a present one goes through Value, like the code and details,
  // so the parts share one text form.
  const std::string messageText = message ? Value(*message).debugText() : "null";
  switch (kind) {
    case Kind::Success: return "success(" + result.debugText() + ")";
    case Kind::Error:
      return "error(" + Value(code).debugText() + ", " + messageText + ", " + details.debugText() + ")";
    case Kind::NotImplemented: return "notImplemented(" + messageText + ")";
  }
  // Reached only if `kind` holds a number outside the enum.
  return "unknown";
}

std::string_view methodResultKindName(MethodResult::Kind kind) {
  switch (kind) {
    case MethodResult::Kind::Success: return "success";
    case MethodResult::Kind::Error: return "error";
    case MethodResult::Kind::NotImplemented: return "notImplemented";
  }
  return "unknown";
}

std::ostream& operator<<(std::ostream& os, const MethodResult& result) { return os << result.debugText(); }

}  // namespace vantor
