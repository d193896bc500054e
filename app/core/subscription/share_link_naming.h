#pragma once

#include <QString>

#include <optional>

namespace vantor {

// Takes a node's name from a share link without reading its protocol.
class ShareLinkNaming final {
 public:
  ShareLinkNaming() = delete;

  // The "#fragment", percent-decoded with "+" as a blank; none when empty.
  static std::optional<QString> fragmentName(const QString& link);
  // The server host of the link (IPv6 without brackets), when plausible.
  static std::optional<QString> host(const QString& link);
  static bool isPlausibleHost(const QString& text);
};

}  // namespace vantor
