#pragma once

#include <QString>

namespace vantor {

// The first `maxUnits` UTF-16 units of `text` followed by "…" when it is
// longer; a surrogate pair is never split.
QString cutWithEllipsis(const QString& text, qsizetype maxUnits);

// Kernel output may quote share links and configuration members with their
// passwords: this is the one place where such text is masked (as in log
// lines) and capped at `maxUnits` before it becomes a failure message or a
// log line.
QString kernelTextForDisplay(const QString& text, qsizetype maxUnits);

}  // namespace vantor
