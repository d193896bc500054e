#pragma once

#include <QString>
#include <QCoro/QCoroTask>

#include "core/model/outbounds_text.h"

namespace vantor {

// Tells whether a running tunnel's node list changed: lists that differ only
// in key order, whitespace or informational entries get the same fingerprint.

// The outbound array without informational entries, as canonical JSON. Text
// that is not a JSON array of objects comes back unchanged.
QString canonicalOutbounds(const QString& outboundsJson);

// SHA-256 of the UTF-8 form of canonicalOutbounds, 64 lower-case hex digits.
QString outboundsFingerprint(const QString& outboundsJson);

// outboundsFingerprint, worked out on a background thread above the heavy-work
// threshold; always delivered through the event loop, never synchronously.
QCoro::Task<QString> computeOutboundsFingerprint(OutboundsText outboundsJson);

}  // namespace vantor
