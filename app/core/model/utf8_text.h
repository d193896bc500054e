#pragma once

#include <QByteArray>
#include <QString>

#include <utility>

namespace vantor {

// A text held as its UTF-8 bytes: for long, mostly ASCII texts kept by the
// thousand (a node's share link), half the memory of a QString. Copies share
// the bytes. Convert with toString where a QString is needed.
class Utf8Text final {
 public:
  Utf8Text() = default;
  // Malformed UTF-16 replaced.
  Utf8Text(const QString& text);  // NOLINT(google-explicit-constructor): texts from the edges
  Utf8Text(const char* utf8) : m_bytes(utf8) {}  // NOLINT(google-explicit-constructor)
  static Utf8Text fromUtf8(QByteArray utf8);
  // The bytes as they are, spare room and all: a slice of a block shared by
  // many texts.
  static Utf8Text sharing(QByteArray utf8) {
    Utf8Text out;
    out.m_bytes = std::move(utf8);
    return out;
  }

  const QByteArray& utf8() const { return m_bytes; }
  QString toString() const { return QString::fromUtf8(m_bytes); }
  qsizetype size() const { return m_bytes.size(); }  // in UTF-8 bytes
  bool isEmpty() const { return m_bytes.isEmpty(); }

  friend bool operator==(const Utf8Text&, const Utf8Text&) = default;

 private:
  QByteArray m_bytes;
};

}  // namespace vantor
