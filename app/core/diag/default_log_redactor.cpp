/*
 * Masks host names in log text by running a fixed list of regular expressions over a copy, each
 * rule working on the previous one's output.
 */
#include "core/diag/default_log_redactor.h"

#include <QRegularExpression>

#include <array>

#include "core/model/ecma_regex.h"

namespace vantor {

namespace {

// ECMAScript "\S": anything outside its space set.
const QString kSpaces = kEcmaSpaceClass.mid(1, kEcmaSpaceClass.size() - 2).toString();
// kSpaces has lost its enclosing brackets, so it can sit inside a negated class.
const QString kNonSpace = QStringLiteral("[^") + kSpaces + u']';
const QString kNonSpaceNorColon = QStringLiteral("[^:") + kSpaces + u']';

struct Rule {
  QRegularExpression pattern;
  QString replacement;
};

const std::array<Rule, 3>& rules() {
  // The greedy host group backs up to the last colon before digits: "TCP [::1]:443" keeps only
  // port 443. The lookup name stops at a colon, leaving the error text after it.
  static const std::array<Rule, 3> all{{
      {QRegularExpression(QStringLiteral("(TCP|TUNNEL|UDP) (") + kNonSpace + QStringLiteral("+):(\\d+)")), QStringLiteral("\\1 〈已隐去〉:\\3")},
      {QRegularExpression(QStringLiteral("(dial (?:tcp|udp)[46]?) (") + kNonSpace + QStringLiteral("+):(\\d+)")),
       QStringLiteral("\\1 〈已隐去〉:\\3")},
      {QRegularExpression(QStringLiteral("(lookup) (") + kNonSpaceNorColon + QStringLiteral("+)")), QStringLiteral("\\1 〈已隐去〉")},
  }};
  return all;
}

}  // namespace

QString DefaultLogRedactor::redact(const QString& text) const {
  if (text.isEmpty()) return text;
  QString out = text;
  for (const Rule& rule : rules()) out.replace(rule.pattern, rule.replacement);
  return out;
}

}  // namespace vantor
