#pragma once

#include <QString>

#include <variant>

namespace vantor {

// Import the subscription at `url`.
struct DeepLinkImport {
  QString url{};
  bool operator==(const DeepLinkImport&) const = default;
};
// The link was meant for the client but cannot be used; `message` is a Chinese user text.
struct DeepLinkError {
  QString message{};
  bool operator==(const DeepLinkError&) const = default;
};

using DeepLinkRequest = std::variant<DeepLinkImport, DeepLinkError>;

}  // namespace vantor
