#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

// What reading a preference file left out to fit.
struct PreferenceFileTrim {
  // The first of the members left out, largest first, equal sizes in the
  // order of the file; `droppedCount` counts them all.
  std::vector<std::string> droppedFirst;
  std::size_t droppedCount = 0;
};

// Takes a member kept, in the order of the file; `keptInAll` is how many will
// come, given with the first (0 after it).
using KeepMember = std::function<void(std::string key, nlohmann::ordered_json value, std::size_t keptInAll)>;

// Reads the text of a preference file: one JSON object, strict (a leading
// byte order mark allowed; a NUL byte ends the text). A key written twice
// holds its last value in its first place, as in any object read from JSON. A
// member nesting arrays or objects deeper than kMaxJsonNesting is left out;
// numbers beyond a double read as null. When the file the rest would make,
// written as the store writes it (indented by two, a line break after), is
// larger than `maxBytes`, the largest members go until it fits. None for text
// that is not one JSON object; members are given to `keep` only once the
// whole text has been found good. Linear in the text whatever its shape (a
// million members, one huge one, a member nested to the limit), and it builds
// only the members it keeps. Any thread.
std::optional<PreferenceFileTrim> readPreferenceFile(std::string_view text, std::int64_t maxBytes, std::size_t namesWanted,
                                                     const KeepMember& keep);

}  // namespace vantor
