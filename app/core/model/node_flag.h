#pragma once

#include <QString>

#include <optional>

namespace vantor {

// A node name split for display.
struct NodeFlag {
  std::optional<QString> flagCode{};  // lower-case region code, only when a flag picture exists
  QString name{};                     // the name without its flag

  bool operator==(const NodeFlag&) const = default;
};

}  // namespace vantor
