#pragma once

#include <QString>
#include <QStringList>

namespace vantor {

// The first `maxUnits` UTF-16 units of `text` followed by "…" when it is
// longer; a surrogate pair is never split.
QString cutWithEllipsis(const QString& text, qsizetype maxUnits);

// Kernel output may quote share links and configuration members with their
// passwords: this is the one place where such text is masked (as in log
// lines) and capped at `maxUnits` before it becomes a failure message or a
// log line.
QString kernelTextForDisplay(const QString& text, qsizetype maxUnits);

// One line of kernel output masked as it reads after `before` (the lines
// printed just before it, oldest first), so a key there still hides its
// value or block on this line; trimmed and capped like kernelTextForDisplay.
QString kernelLineForDisplay(const QStringList& before, const QString& line, qsizetype maxUnits);

}  // namespace vantor
