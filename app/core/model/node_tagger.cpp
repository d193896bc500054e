/*
 * Turns names into equally many tags that differ from one another and from the reserved ones, in a
 * single pass. The overload taking a set wraps it in a predicate and forwards to the other, which
 * does the work, so both follow the same numbering. The set is captured by reference, which holds
 * because the predicate is not kept after the call.
 */
#include "core/model/node_tagger.h"

#include <QHash>

#include "core/model/apple_text.h"

namespace vantor {

const QSet<QString>& NodeTagger::reservedTags() {
  static const QSet<QString> reserved = {QStringLiteral("proxy"), QStringLiteral("DIRECT"), QStringLiteral("REJECT"),
                                         QStringLiteral("REJECT-DROP"), QStringLiteral("GLOBAL")};
  return reserved;
}

QStringList NodeTagger::assignTags(const QStringList& names, const QSet<QString>& reserving) {
  return assignTags(names, [&reserving](const QString& tag) { return reserving.contains(tag); });
}

QStringList NodeTagger::assignTags(const QStringList& names, const std::function<bool(const QString&)>& taken) {
  const QSet<QString>& reserved = reservedTags();
  // Only the tags handed out here: the ones to avoid may be many and are asked, not copied.
  QSet<QString> used;
  used.reserve(names.size());
  QHash<QString, qint64> counts;
  QStringList tags;
  tags.reserve(names.size());
  for (const QString& name : names) {
    QString base = AppleText::trimWhitespaces(name);
    if (base.isEmpty()) base = QStringLiteral("线路");
    const qint64 a = counts.value(base, 0);
    qint64 b = a + 1;
    const auto numbered = [&base](qint64 n) { return base + QStringLiteral(" (") + QString::number(n) + u')'; };
    QString candidate = a == 0 ? base : numbered(b);
    while (used.contains(candidate) || reserved.contains(candidate) || taken(candidate)) candidate = numbered(++b);
    // Stores the number reached, not how often the name occurred, so a later repeat starts past
    // suffixes already tried. With "A (2)" taken, the names "A", "A", "A" give "A", "A (3)", "A
    // (4)".
    counts.insert(base, b);
    used.insert(candidate);
    tags.append(candidate);
  }
  return tags;
}

}  // namespace vantor
