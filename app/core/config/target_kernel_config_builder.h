#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <optional>

#include "core/config/default_kernel_config_builder.h"
#include "core/model/control_endpoint.h"
#include "core/model/kernel_config_options.h"
#include "core/model/kernel_config_target.h"

namespace vantor {

class DiagnosticLog;

// A built document and the notes about outbounds it had to rename or drop.
struct KernelConfigDocument {
  QString text{};       // compact, keys sorted at every depth
  QStringList notes{};  // never holds document text or the controller secret

  bool operator==(const KernelConfigDocument&) const = default;
};

// Builds the kernel document for a purpose and a target: reworks the
// options, builds the base document and adds the target's own members.
// Constant and pure; safe on a background worker with copied inputs.
class TargetKernelConfigBuilder final {
 public:
  // canonicalJsonEncode of buildObject, in UTF-8 as the kernel reads it;
  // `notes` (when given) receives the base builder's notes. Fails with
  // KernelConfigException or ConfigArgumentError; nothing is kept.
  QByteArray buildUtf8(const KernelConfigOptions& options, const std::optional<ControlEndpoint>& controller,
                       KernelConfigPurpose purpose, KernelConfigTarget target, QStringList* notes = nullptr) const;
  // buildUtf8 as text.
  QString build(const KernelConfigOptions& options, const std::optional<ControlEndpoint>& controller,
                KernelConfigPurpose purpose, KernelConfigTarget target) const;
  // build, with the notes of the base builder.
  KernelConfigDocument buildDocument(const KernelConfigOptions& options,
                                     const std::optional<ControlEndpoint>& controller, KernelConfigPurpose purpose,
                                     KernelConfigTarget target) const;
  nlohmann::ordered_json buildObject(const KernelConfigOptions& options,
                                     const std::optional<ControlEndpoint>& controller, KernelConfigPurpose purpose,
                                     KernelConfigTarget target, QStringList* notes = nullptr) const;

  static KernelConfigOptions effectiveOptions(const KernelConfigOptions& options, KernelConfigPurpose purpose,
                                              KernelConfigTarget target);
  // Pins the proxy's own name lookups and the "cn" server to domestic
  // resolvers; changes the document's "dns" in place.
  static void hardenDirectDns(nlohmann::ordered_json& document, bool disableSystemFallback = true);

  // Writes each note as a warning under "engine". Event-loop thread only.
  static void logNotes(DiagnosticLog& log, const QStringList& notes);

 private:
  // The members the purpose and target add to the base document.
  static void addTargetMembers(nlohmann::ordered_json& document, const std::optional<ControlEndpoint>& controller,
                               KernelConfigPurpose purpose, KernelConfigTarget target);

  DefaultKernelConfigBuilder m_base;
};

}  // namespace vantor
