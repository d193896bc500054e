#pragma once

// What the update center's source files share; included by them alone.

#include <QCoro/QCoroTask>
#include <QString>

#include <vector>

namespace vantor::update_center_parts {

inline const QString kUpdateCenterTag = QStringLiteral("update");

// The kind of the exception being handled, for log lines.
QString currentFailureKind();

// Awaits each task in turn (all of them were started when made).
QCoro::Task<void> awaitAll(std::vector<QCoro::Task<void>> tasks);

}  // namespace vantor::update_center_parts
