#pragma once

#include <QString>

#include <optional>

#include "core/model/deep_link_request.h"
#include "core/model/qr_candidate.h"

namespace vantor {

// Recognises import links and QR payloads. Stateless; never fails.
class ImportLinkRules {
 public:
  virtual ~ImportLinkRules() = default;

  // None: the text is not a link to act on. Only classifies: the caller
  // shows the address and imports it only after the user confirms.
  virtual std::optional<DeepLinkRequest> parseDeepLink(const QString& text) const = 0;
  virtual QrCandidate classifyQrPayload(const QString& text) const = 0;
  // A short display form of a link or text.
  virtual QString previewOf(const QString& text) const = 0;
};

}  // namespace vantor
