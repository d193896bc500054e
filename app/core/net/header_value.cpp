/*
 * Repairs UTF-8 text that was read as Latin-1: the two characters C3 and A9 become one "é", while
 * plain ASCII returns early.
 */
#include "core/net/header_value.h"

#include "core/model/text_codecs.h"

namespace vantor {

QString decodeHeaderValue(const QString& value) {
  bool high = false;
  for (QChar c : value) {
    if (c.unicode() > 255) return value;
    if (c.unicode() > 127) high = true;
  }
  if (!high) return value;
  const QByteArray bytes = value.toLatin1();
  if (!TextCodecs::isValidUtf8(bytes)) return value;
  return QString::fromUtf8(bytes);
}

}  // namespace vantor
