#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/connection_incident.h"
#include "core/model/enum_text.h"
#include "core/model/vantor_failure.h"

namespace vantor {

// What an unrequested tunnel drop was. The order matters to the drop notes.
enum class DropKind { intentional, revoked, suspendedByPlatform, kernelFatal, helperExited, killedByOther, dropped };

template <>
struct EnumNames<DropKind> {
  static constexpr std::string_view type = "DropKind";
  static constexpr std::array<std::string_view, 7> names{
      "intentional", "revoked", "suspendedByPlatform", "kernelFatal", "helperExited", "killedByOther", "dropped"};
};

// The classification of the failure the platform reported with a drop, and
// what follows from it. Pure value.
struct DropVerdict {
  DropKind kind = DropKind::intentional;

  bool operator==(const DropVerdict&) const = default;

  // No failure (null) counts as an intentional stop.
  static DropVerdict classify(const VantorFailure* failure);
  static DropVerdict classify(const FailurePtr& failure) { return classify(failure.get()); }

  // The tunnel is started again by itself.
  bool reconnects() const;
  // The user is told (a TunnelDroppedIncident is emitted).
  bool notifies() const;
  // The hint the incident carries; none for verdicts that do not notify.
  std::optional<DropKindHint> incidentHint() const;
};

// Whether a failed automatic reconnect attempt is followed by another one:
// no for failures that another try cannot fix (configuration, permissions,
// a missing helper or kernel, cancellation).
bool continuesAutoReconnectAfter(const VantorFailure& failure);

}  // namespace vantor
