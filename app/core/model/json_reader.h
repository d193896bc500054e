#pragma once

#include <QByteArray>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// The deepest nesting of arrays and objects accepted in JSON text from outside
// the process. Trees copy and walk themselves recursively, so deeper text would
// overflow the stack long before it reached any size limit.
inline constexpr int kMaxJsonNesting = 512;

// Whether `utf8` nests arrays and objects at most `limit` levels deep. A single
// pass that builds nothing; brackets inside strings do not count.
bool jsonNestingWithin(std::string_view utf8, int limit = kMaxJsonNesting);

// Parses JSON text that came from outside: subscription bodies, kernel output,
// files on disk, channel payloads. Gives none for malformed text and for text
// nested deeper than kMaxJsonNesting (refused before any tree exists). When
// `error` is given it receives a one-line reason on failure.
std::optional<nlohmann::ordered_json> readJson(std::string_view utf8, std::string* error = nullptr);
std::optional<nlohmann::ordered_json> readJson(const QByteArray& utf8, std::string* error = nullptr);

// Like readJson, but a member of the top-level object that nests deeper than
// kMaxJsonNesting is left out instead of failing the whole text: for files
// where one unreadable value must not cost every other.
std::optional<nlohmann::ordered_json> readJsonDroppingDeepValues(std::string_view utf8);

}  // namespace vantor
