#include "core/model/utf8_text.h"

namespace vantor {

Utf8Text::Utf8Text(const QString& text) : m_bytes(text.toUtf8()) {
  // The conversion leaves room for three bytes a unit; held texts keep none.
  m_bytes.squeeze();
}

Utf8Text Utf8Text::fromUtf8(QByteArray utf8) {
  Utf8Text out;
  out.m_bytes = std::move(utf8);
  return out;
}

}  // namespace vantor
