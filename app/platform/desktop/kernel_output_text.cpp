/*
 * Shortens kernel output for display, masking before the final cut and marking dropped text with
 * one ellipsis.
 */
#include "platform/desktop/kernel_output_text.h"

#include "core/diag/log_secret_masker.h"
#include "core/model/apple_text.h"

namespace vantor {

QString cutWithEllipsis(const QString& text, qsizetype maxUnits) {
  if (text.size() <= maxUnits) return text;
  qsizetype cut = maxUnits;
  // Reading at(cut) is in range because the text is longer than maxUnits; a pair at units 1 and 2
  // with a cap of 2 leaves one unit.
  if (cut > 0 && text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate()) --cut;
  return text.left(cut) + QChar(0x2026);
}

QString kernelTextForDisplay(const QString& text, qsizetype maxUnits) {
  bool cut = false;
  const QString masked = LogSecretMasker::maskHead(text, maxUnits, &cut);
  // Masked text that fits would pass through cutWithEllipsis unmarked, so a cut reported by
  // maskHead is marked here.
  if (cut && masked.size() <= maxUnits) return masked + QChar(0x2026);
  return cutWithEllipsis(masked, maxUnits);
}

QString kernelLineForDisplay(const QStringList& before, const QString& line, qsizetype maxUnits) {
  QString context;
  for (const QString& earlier : before) context += earlier + u'\n';
  // The context's length is added to the cap so that it does not use up the line's share.
  QString masked = kernelTextForDisplay(context + line, context.size() + maxUnits);
  // Masking keeps every line break: the line is what follows the context's.
  for (qsizetype breaks = context.count(u'\n'); breaks > 0; --breaks) {
    const qsizetype at = masked.indexOf(u'\n');
    // Too few breaks means the cut fell inside the context, so nothing of the line is left.
    if (at < 0) return QString();
    masked.remove(0, at + 1);
  }
  const QString text = AppleText::trimWhitespacesAndNewlines(masked);
  if (text.size() <= maxUnits) return text;
  // Drops an ellipsis already at the end so that the cut does not count it or add a second.
  return cutWithEllipsis(text.endsWith(QChar(0x2026)) ? text.chopped(1) : text, maxUnits);
}

}  // namespace vantor
