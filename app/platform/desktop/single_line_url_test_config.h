#pragma once

#include <QByteArray>
#include <QString>
#include <QCoro/QCoroTask>

#include <optional>

namespace vantor {

// Reduces a kernel configuration (UTF-8) to the outbound named `tag` (by "name", or
// by "tag" where "name" is absent) and the outbounds it reaches through
// "detour", kept in their given order; every other top-level member stays as
// it is. None when the text is not a JSON object with an "outbounds" list,
// when no outbound has the tag, when a detour names a missing outbound, or
// when the detours run in a circle (such a chain can never be dialled).
std::optional<QByteArray> singleLineUrlTestConfig(const QByteArray& config, const QString& tag);

// The same on a background worker for large configurations; the result
// always arrives through the event loop.
QCoro::Task<std::optional<QByteArray>> singleLineUrlTestConfigAsync(QByteArray config, QString tag);

}  // namespace vantor
