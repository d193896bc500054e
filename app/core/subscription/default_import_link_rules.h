#pragma once

#include <QString>

#include <optional>

#include "core/contracts/import_link_rules.h"
#include "core/subscription/url_components.h"

namespace vantor {

// Reads import links ("vantor://import?url=…", "clash://install-config?url=…",
// "sing-box://import-remote-profile?url=…"), scanned QR texts and link
// previews. Stateless, pure, any thread; never fails and never touches the
// network.
//
// parseDeepLink only classifies a link: it never imports anything. A link can
// come from any web page or program, so the caller must show the address to
// the user and import it only after the user confirms.
class DefaultImportLinkRules final : public ImportLinkRules {
 public:
  // None: blank text, or a text without a scheme (nothing to act on).
  std::optional<DeepLinkRequest> parseDeepLink(const QString& text) const override;
  QrCandidate classifyQrPayload(const QString& text) const override;
  // Scheme, host and port only (never user info, path, query or fragment);
  // a text that is no URL gives its first 120 grapheme clusters.
  QString previewOf(const QString& text) const override;

 private:
  static std::optional<QString> importableUrl(const QString& text);
  static std::optional<QString> queryValue(const UrlComponents& components);
  static QString action(const UrlComponents& components);
  static DeepLinkError unrecognized(const QString& label);
  static std::optional<QString> schemeOf(const QString& text);
};

}  // namespace vantor
