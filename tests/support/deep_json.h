#pragma once

#include <QString>

#include <string>

namespace vantor::test {

// JSON text nesting `depth` arrays around `core`: tiny on the wire, deep enough
// at 100,000 levels to overflow the stack of any recursive reader.
inline std::string deepJson(int depth, const std::string& core = "0") {
  return std::string(static_cast<std::size_t>(depth), '[') + core + std::string(static_cast<std::size_t>(depth), ']');
}

inline QString deepJsonText(int depth, const std::string& core = "0") { return QString::fromStdString(deepJson(depth, core)); }

inline constexpr int kHostileDepth = 100'000;

}  // namespace vantor::test
