#include "core/model/utf8_text.h"

namespace vantor {

Utf8Text::Utf8Text(const QString& text) : Utf8Text(fromUtf8(text.toUtf8())) {}

Utf8Text Utf8Text::fromUtf8(QByteArray utf8) {
  // Held texts keep no spare room: a conversion from UTF-16 leaves room for
  // three bytes a unit.
  if (utf8.capacity() > utf8.size()) utf8.squeeze();
  Utf8Text out;
  out.m_bytes = std::move(utf8);
  return out;
}

}  // namespace vantor
