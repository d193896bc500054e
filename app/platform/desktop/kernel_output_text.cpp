#include "platform/desktop/kernel_output_text.h"

#include "core/diag/log_secret_masker.h"

namespace vantor {

QString cutWithEllipsis(const QString& text, qsizetype maxUnits) {
  if (text.size() <= maxUnits) return text;
  qsizetype cut = maxUnits;
  if (cut > 0 && text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate()) --cut;
  return text.left(cut) + QChar(0x2026);
}

QString kernelTextForDisplay(const QString& text, qsizetype maxUnits) {
  return cutWithEllipsis(LogSecretMasker::mask(text), maxUnits);
}

}  // namespace vantor
