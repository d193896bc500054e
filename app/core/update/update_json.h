#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace vantor {

// Nesting deeper than any update document needs; deeper text is refused
// before a tree is built, so no input can exhaust the stack.
inline constexpr int kMaxUpdateJsonDepth = 64;

// The bytes as JSON when they are strict UTF-8 JSON nested at most
// kMaxUpdateJsonDepth deep; none otherwise. Never throws for bad input.
std::optional<nlohmann::ordered_json> parseUpdateJson(const QByteArray& bytes);

// The text of a JSON string (the parser has checked its UTF-8).
QString jsonString(const nlohmann::ordered_json& value);

}  // namespace vantor
