#include "core/subscription/outbound_name_reader.h"

#include <array>
#include <string>

#include "base/text/json_escape.h"
#include "base/text/utf8.h"
#include "core/model/apple_text.h"
#include "core/model/json_reader.h"

namespace vantor {
namespace {

// A strict JSON reader made for one shape: an array of objects whose own
// "name" and "tag" members are kept and everything else is checked and
// skipped. The kernel's replies run to megabytes of long texts, so texts are
// skipped a byte at a time through a table, never copied. It accepts exactly
// what a conforming reader accepts: UTF-8 checked as RFC 3629 has it,
// escapes with paired surrogates, a leading byte order mark.
class IdentifierScanner final {
 public:
  explicit IdentifierScanner(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {}

  std::optional<QStringList> run() {
    if (m_end - m_at >= 3 && std::string_view(m_at, 3) == "\xEF\xBB\xBF") m_at += 3;
    skipSpace();
    if (!take('[') || !open()) return std::nullopt;
    QStringList names;
    skipSpace();
    if (!take(']')) {
      do {
        skipSpace();
        QString name;
        if (!outbound(&name)) return std::nullopt;
        names.append(std::move(name));
        skipSpace();
      } while (take(','));
      if (!take(']')) return std::nullopt;
    }
    skipSpace();
    if (m_at != m_end) return std::nullopt;
    return names;
  }

 private:
  enum Kind : unsigned char { plain, stop, control, high };

  static const std::array<Kind, 256>& kinds() {
    static const std::array<Kind, 256> table = [] {
      std::array<Kind, 256> t{};
      for (int c = 0; c < 256; ++c) t[c] = c < 0x20 ? control : c >= 0x80 ? high : plain;
      t['"'] = stop;
      t['\\'] = stop;
      return t;
    }();
    return table;
  }

  bool take(char c) {
    if (m_at == m_end || *m_at != c) return false;
    ++m_at;
    return true;
  }

  void skipSpace() {
    while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t')) ++m_at;
  }

  bool open() { return ++m_depth <= kMaxJsonNesting; }

  // An element of the array: an object, its identifier into `id`.
  bool outbound(QString* id) {
    if (!take('{') || !open()) return false;
    std::optional<std::string> name;
    std::optional<std::string> tag;
    skipSpace();
    if (!take('}')) {
      do {
        skipSpace();
        std::string key;
        if (!take('"') || !string(&key)) return false;
        skipSpace();
        if (!take(':')) return false;
        skipSpace();
        std::optional<std::string>* slot = key == "name" ? &name : key == "tag" ? &tag : nullptr;
        if (slot && m_at != m_end && *m_at == '"') {
          ++m_at;
          slot->emplace();
          if (!string(&**slot)) return false;
        } else {
          if (!value()) return false;
          if (slot) slot->reset();
        }
        skipSpace();
      } while (take(','));
      if (!take('}')) return false;
    }
    --m_depth;
    for (const std::optional<std::string>* v : {&name, &tag}) {
      if (!*v) continue;
      QString text = QString::fromUtf8((*v)->data(), static_cast<qsizetype>((*v)->size()));
      if (!AppleText::trimWhitespacesAndNewlines(text).isEmpty()) {
        *id = std::move(text);
        return true;
      }
    }
    id->clear();
    return true;
  }

  bool value() {
    if (m_at == m_end) return false;
    switch (*m_at) {
      case '"':
        ++m_at;
        return string(nullptr);
      case '{':
        return container('}', true);
      case '[':
        return container(']', false);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  bool container(char last, bool members) {
    ++m_at;
    if (!open()) return false;
    skipSpace();
    if (!take(last)) {
      do {
        skipSpace();
        if (members) {
          if (!take('"') || !string(nullptr)) return false;
          skipSpace();
          if (!take(':')) return false;
          skipSpace();
        }
        if (!value()) return false;
        skipSpace();
      } while (take(','));
      if (!take(last)) return false;
    }
    --m_depth;
    return true;
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(m_end - m_at) < w.size() || std::string_view(m_at, w.size()) != w) return false;
    m_at += w.size();
    return true;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  bool digits() {
    if (m_at == m_end || !isDigit(*m_at)) return false;
    while (m_at != m_end && isDigit(*m_at)) ++m_at;
    return true;
  }

  bool number() {
    take('-');
    if (take('0')) {
      // No leading zeros.
    } else if (!digits()) {
      return false;
    }
    if (take('.') && !digits()) return false;
    if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
      ++m_at;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  // The rest of a text after its opening quote; decoded into `out` when given.
  bool string(std::string* out) {
    const std::array<Kind, 256>& table = kinds();
    while (true) {
      const char* run = m_at;
      while (m_at != m_end && table[static_cast<unsigned char>(*m_at)] == plain) ++m_at;
      if (out) out->append(run, static_cast<std::size_t>(m_at - run));
      if (m_at == m_end) return false;
      const auto c = static_cast<unsigned char>(*m_at);
      if (c == '"') {
        ++m_at;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c >= 0x80) {
        const char* start = m_at;
        if (!sequence()) return false;
        if (out) out->append(start, static_cast<std::size_t>(m_at - start));
      } else {
        return false;  // a control character
      }
    }
  }

  // One UTF-8 sequence of two to four bytes, as RFC 3629 allows them.
  bool sequence() {
    const std::size_t len = utf8SequenceLength(reinterpret_cast<const unsigned char*>(m_at),
                                               reinterpret_cast<const unsigned char*>(m_end));
    if (len == 0) return false;
    m_at += len;
    return true;
  }

  bool escape(std::string* out) {
    ++m_at;
    return readJsonEscape(m_at, m_end, out, LoneSurrogate::Refuse);
  }

  const char* m_at;
  const char* m_end;
  int m_depth = 0;
};

}  // namespace

std::optional<QStringList> OutboundNameReader::identifiers(std::string_view utf8) {
  return IdentifierScanner(utf8).run();
}

}  // namespace vantor
