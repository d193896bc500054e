#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace vantor {

// Gives node names unique tags: a repeated name becomes "name (2)", "name (3)",
// skipping tags already taken. Stateless; never fails.
class NodeTagger final {
 public:
  NodeTagger() = delete;

  // Tags the kernel configuration already uses for itself (compared with case).
  static const QSet<QString>& reservedTags();

  // One unique tag per name, in order. A name is trimmed of whitespace (not
  // line breaks); an empty one becomes "线路". Never returns a reserved tag
  // or one of `reserving`.
  static QStringList assignTags(const QStringList& names, const QSet<QString>& reserving = {});
  // The same, with the tags to avoid given by `taken` instead of a set.
  static QStringList assignTags(const QStringList& names, const std::function<bool(const QString&)>& taken);
};

}  // namespace vantor
