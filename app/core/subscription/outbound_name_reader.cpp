#include "core/subscription/outbound_name_reader.h"

#include <array>
#include <string>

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
    const auto lead = static_cast<unsigned char>(*m_at++);
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    int more = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    for (int i = 0; i < more; ++i) {
      if (m_at == m_end) return false;
      const auto b = static_cast<unsigned char>(*m_at);
      if (b < low || b > high) return false;
      ++m_at;
      low = 0x80;
      high = 0xBF;
    }
    return true;
  }

  bool hex4(char32_t* unit) {
    if (m_end - m_at < 4) return false;
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *m_at++;
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    *unit = v;
    return true;
  }

  bool escape(std::string* out) {
    ++m_at;
    if (m_at == m_end) return false;
    const char c = *m_at++;
    char plainChar = 0;
    switch (c) {
      case '"': plainChar = '"'; break;
      case '\\': plainChar = '\\'; break;
      case '/': plainChar = '/'; break;
      case 'b': plainChar = '\b'; break;
      case 'f': plainChar = '\f'; break;
      case 'n': plainChar = '\n'; break;
      case 'r': plainChar = '\r'; break;
      case 't': plainChar = '\t'; break;
      case 'u': {
        char32_t cp = 0;
        if (!hex4(&cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          char32_t second = 0;
          if (!take('\\') || !take('u') || !hex4(&second) || second < 0xDC00 || second > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (second - 0xDC00);
        }
        if (out) appendUtf8(out, cp);
        return true;
      }
      default:
        return false;
    }
    if (out) out->push_back(plainChar);
    return true;
  }

  static void appendUtf8(std::string* out, char32_t cp) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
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
