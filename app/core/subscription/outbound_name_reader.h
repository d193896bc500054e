#pragma once

#include <QStringList>

#include <optional>
#include <string_view>

namespace vantor {

// The identifier of every outbound in a kernel reply that is a JSON array of
// objects, read in one streaming pass that builds no tree: the object's
// "name" when it is a text that is not blank, else its "tag" likewise, else
// empty. A member given twice counts with its last value. None when the text
// is malformed, nested deeper than kMaxJsonNesting, not an array, or holds an
// element that is not an object. Pure; any thread.
class OutboundNameReader final {
 public:
  OutboundNameReader() = delete;
  static std::optional<QStringList> identifiers(std::string_view utf8);
};

}  // namespace vantor
