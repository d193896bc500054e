/*
 * Reads JSON arrays of objects that are already in canonical form without building a tree, and
 * writes single elements out again under another name. CanonicalOutboundReader checks the text in
 * one pass and keeps, for each element, views and byte offsets into it. fromText tries that first;
 * when it fails, JsonTextCanonicalizer rewrites the text and the reader runs on the result.
 * appendRenamed then copies byte ranges around the recorded offsets. Elements point into the text
 * they were read from, so that text has to outlive them unless fromText kept its own rewritten
 * copy.
 */
#include "core/config/canonical_outbound_array.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "core/model/canonical_json.h"
#include "base/text/json_escape.h"
#include "base/text/utf8.h"

namespace vantor {

namespace {

int lowerHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// True when the token is surely its own canonical spelling, which spares the callers a parse.
// False is no verdict on the number: "-0" or a 19-digit integer goes on to the JSON parser and the
// encoder.
bool isPlainInteger(std::string_view token) {
  std::size_t i = token.starts_with('-') ? 1 : 0;
  const std::size_t digits = token.size() - i;
  if (digits == 0 || digits > 18) return false;  // 18 digits always fit in 64 bits
  if (token[i] == '0') return digits == 1 && i == 0;  // "0", never "-0" or "01"
  for (; i < token.size(); ++i) {
    if (token[i] < '0' || token[i] > '9') return false;
  }
  return true;
}

// Checks that an object's keys come in strictly ascending UTF-16 order.
class KeyOrder {
 public:
  // The key's text, when it comes after the previous one.
  std::optional<std::string_view> next(const CanonicalString& key) {
    std::string_view text = key.raw;
    if (key.escaped) {
      m_decoded[m_slot] = key.decoded();
      text = m_decoded[m_slot];
      // The other buffer comes next, so decoding an escaped key cannot overwrite the text m_last
      // may still point into.
      m_slot ^= 1;
    }
    // The comparison is strict, so a repeated key is refused too. m_hasLast lets an empty key come
    // first, which an empty m_last alone could not tell from a repeat.
    if (m_hasLast && !utf16KeyLess(m_last, text)) return std::nullopt;
    m_hasLast = true;
    m_last = text;
    return text;
  }

 private:
  std::string m_decoded[2];  // the previous key may live in one while the next is decoded
  int m_slot = 0;
  std::string_view m_last;
  bool m_hasLast = false;
};

}  // namespace

std::string CanonicalString::decoded() const {
  if (!escaped) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out.push_back(raw[i]);
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u':  // canonical text escapes only U+0000..U+001F this way
        if (i + 4 < raw.size()) {
          const int hi = lowerHexDigit(raw[i + 3]);
          const int lo = lowerHexDigit(raw[i + 4]);
          out.push_back(static_cast<char>(hi * 16 + lo));
          i += 4;
        }
        break;
      default: out.push_back(e);  // '"' and '\\'
    }
  }
  return out;
}

// One forward pass that both checks the canonical form and records where the
// elements and their members stand.
class CanonicalOutboundReader {
 public:
  explicit CanonicalOutboundReader(std::string_view text)
      : m_begin(reinterpret_cast<const unsigned char*>(text.data())), m_p(m_begin), m_end(m_begin + text.size()) {}

  // Appends the array's elements to `out`.
  bool readInto(CanonicalOutboundArray& out) {
    // Offsets are kept in 32 bits, so a text too long for them is refused at the start.
    if (static_cast<std::size_t>(m_end - m_begin) > std::numeric_limits<std::uint32_t>::max()) return false;
    // An empty array is refused, and so is whitespace between tokens, since each step expects its
    // next byte at once.
    if (!take('[') || peek() == ']') return false;
    for (;;) {
      if (peek() != '{' || !readElement(out)) return false;
      if (take(']')) break;
      if (!take(',')) return false;
    }
    // Trailing bytes fail the read, even a line break. After a failure `out` may hold some
    // elements already; readAll throws it away.
    return m_p == m_end;
  }

 private:
  // Gives -1 at the end, which equals no byte, so take and the switch need no separate end check.
  int peek() const { return m_p < m_end ? *m_p : -1; }
  bool take(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++m_p;
    return true;
  }
  std::string_view view(const unsigned char* from, const unsigned char* to) const {
    return {reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from)};
  }

  // Offsets count from the element's opening brace. In {"a":1,"tag":"x","type":"y"} the tag member
  // spans 7 to 16. With no name member there, nameSlot is also 7, where the first key after "name"
  // begins.
  bool readElement(CanonicalOutboundArray& out) {
    const unsigned char* start = m_p;
    CanonicalOutboundArray::Element element;
    const auto offset = [start](const unsigned char* p) { return static_cast<std::uint32_t>(p - start); };
    bool slotFound = false;
    ++m_p;  // '{'
    if (!take('}')) {
      KeyOrder order;
      for (;;) {
        const unsigned char* memberStart = m_p;
        CanonicalString key;
        if (!readString(key)) return false;
        const std::optional<std::string_view> keyText = order.next(key);
        if (!keyText) return false;
        if (!take(':')) return false;
        CanonicalString value;
        const bool isString = peek() == '"';
        if (isString ? !readString(value) : !readValue(1)) return false;
        if (isString) {
          if (*keyText == "type") element.type = value;
          if (*keyText == "name") element.name = value;
          if (*keyText == "tag") element.tag = value;
        }
        // Recorded whatever the value's type is, so appendRenamed also replaces a name that is not
        // a string; element.name is set from strings only.
        if (*keyText == "name") {
          element.members.nameBegin = offset(memberStart);
          element.members.nameEnd = offset(m_p);
        } else if (*keyText == "tag") {
          element.members.tagBegin = offset(memberStart);
          element.members.tagEnd = offset(m_p);
        }
        // "name" is ASCII: byte order and UTF-16 order agree around it.
        if (!slotFound && *keyText > std::string_view("name")) {
          element.members.nameSlot = offset(memberStart);
          slotFound = true;
        }
        if (take('}')) break;
        if (!take(',')) return false;
      }
    }
    element.text = view(start, m_p);
    if (!slotFound) element.members.nameSlot = offset(m_p - 1);  // the closing brace
    out.m_elements.push_back(element);
    return true;
  }

  // `depth` is that of the container the value stands in. Only objects and lists add to it, and
  // their kMaxDepth check bounds the recursion.
  bool readValue(int depth) {
    switch (peek()) {
      case '"': {
        CanonicalString ignored;
        return readString(ignored);
      }
      case '{': return readObject(depth + 1);
      case '[': return readList(depth + 1);
      case 't': return readWord("true");
      case 'f': return readWord("false");
      case 'n': return readWord("null");
      default: return readNumber();
    }
  }

  bool readObject(int depth) {
    if (depth > CanonicalOutboundArray::kMaxDepth) return false;
    ++m_p;
    if (take('}')) return true;
    KeyOrder order;
    for (;;) {
      CanonicalString key;
      if (!readString(key) || !order.next(key)) return false;
      if (!take(':') || !readValue(depth)) return false;
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool readList(int depth) {
    if (depth > CanonicalOutboundArray::kMaxDepth) return false;
    ++m_p;
    if (take(']')) return true;
    for (;;) {
      if (!readValue(depth)) return false;
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  // Does not look at the byte after the word: with truex the caller fails when it finds neither a
  // comma nor a closing bracket.
  bool readWord(std::string_view word) {
    if (static_cast<std::size_t>(m_end - m_p) < word.size() || view(m_p, m_p + word.size()) != word) return false;
    m_p += word.size();
    return true;
  }

  // Gathers the characters a number can have without checking their order; "1-2" is gathered
  // whole, and the parser then refuses it.
  bool readNumber() {
    const unsigned char* start = m_p;
    while (m_p < m_end && ((*m_p >= '0' && *m_p <= '9') || *m_p == '-' || *m_p == '+' || *m_p == '.' ||
                           *m_p == 'e' || *m_p == 'E')) {
      ++m_p;
    }
    const std::string_view token = view(start, m_p);
    if (token.empty()) return false;
    if (isPlainInteger(token)) return true;
    // Fractions, exponents and very long integers: canonical only when the
    // encoder would write the number exactly so.
    const auto number = nlohmann::ordered_json::parse(token, nullptr, /*allow_exceptions=*/false);
    return number.is_number() && canonicalJsonEncode(number) == token;
  }

  bool readString(CanonicalString& out) {
    if (!take('"')) return false;
    const unsigned char* start = m_p;
    out.escaped = false;
    while (m_p < m_end) {
      const unsigned char c = *m_p;
      if (c == '"') {
        out.raw = view(start, m_p);
        ++m_p;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (m_end - m_p < 2) return false;
        out.escaped = true;
        const char e = static_cast<char>(m_p[1]);
        if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
          m_p += 2;
          continue;
        }
        // Only control characters without a short form are written as \u00xx.
        if (e != 'u' || m_end - m_p < 6 || m_p[2] != '0' || m_p[3] != '0') return false;
        const int hi = lowerHexDigit(static_cast<char>(m_p[4]));
        const int lo = lowerHexDigit(static_cast<char>(m_p[5]));
        if (hi < 0 || hi > 1 || lo < 0) return false;
        const int v = hi * 16 + lo;
        if (v == '\b' || v == '\f' || v == '\n' || v == '\r' || v == '\t') return false;
        m_p += 6;
        continue;
      }
      if (c < 0x80) {
        ++m_p;
        continue;
      }
      const std::size_t len = utf8SequenceLength(m_p, m_end);
      if (len == 0) return false;
      m_p += len;
    }
    return false;
  }

  // The constructor sets m_p from m_begin, and members are initialized in declaration order, so
  // this order matters.
  const unsigned char* m_begin;
  const unsigned char* m_p;
  const unsigned char* m_end;
};

// Writes any JSON text in the form canonicalJsonEncode gives its value,
// without building a tree. Gives up (for the tree reader to decide) on
// anything the tree reader would not take exactly as it stands.
class JsonTextCanonicalizer {
 public:
  explicit JsonTextCanonicalizer(std::string_view text)
      : m_p(reinterpret_cast<const unsigned char*>(text.data())), m_end(m_p + text.size()) {}

  // Whitespace is allowed around the value; anything else after it gives nullopt. On failure the
  // partly written text is dropped here, so the methods below need not undo what they appended.
  std::optional<std::string> run(std::size_t sizeHint) {
    std::string out;
    out.reserve(sizeHint);
    skipSpace();
    if (!value(out, 0)) return std::nullopt;
    skipSpace();
    if (m_p != m_end) return std::nullopt;
    return out;
  }

 private:
  int peek() const { return m_p < m_end ? *m_p : -1; }
  bool take(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++m_p;
    return true;
  }
  bool isDigit() const { return m_p < m_end && *m_p >= '0' && *m_p <= '9'; }
  void skipSpace() {
    while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
  }

  bool value(std::string& out, int depth) {
    switch (peek()) {
      case '{': return object(out, depth + 1);
      case '[': return list(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        // Decoding and writing again gives each character the one spelling appendJsonString uses,
        // whatever escape the input had.
        appendJsonString(out, text);
        return true;
      }
      case 't': return word("true", out);
      case 'f': return word("false", out);
      case 'n': return word("null", out);
      default: return number(out);
    }
  }

  bool object(std::string& out, int depth) {
    // Here the outermost array already counts as depth 1, whereas CanonicalOutboundReader gives
    // depth 1 to the element objects.
    if (depth > CanonicalOutboundArray::kMaxDepth) return false;
    ++m_p;
    struct Member {
      std::string key;
      std::string value;
    };
    // Members are written into strings of their own first, because their final order is known only
    // at the closing brace.
    std::vector<Member> members;
    skipSpace();
    if (!take('}')) {
      for (;;) {
        skipSpace();
        Member m;
        if (!string(m.key)) return false;
        skipSpace();
        if (!take(':')) return false;
        skipSpace();
        if (!value(m.value, depth)) return false;
        members.push_back(std::move(m));
        skipSpace();
        if (take('}')) break;
        if (!take(',')) return false;
      }
    }
    // The sort has to be stable: repeated keys end up side by side in input order, so the loop can
    // keep the last. {"b":1,"a":2,"a":3} becomes {"a":3,"b":1}.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return utf16KeyLess(a.key, b.key); });
    out.push_back('{');
    bool first = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
      // A repeated key keeps its last value, as in the tree.
      if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
      if (!first) out.push_back(',');
      first = false;
      appendJsonString(out, members[i].key);
      out.push_back(':');
      out += members[i].value;
    }
    out.push_back('}');
    return true;
  }

  bool list(std::string& out, int depth) {
    if (depth > CanonicalOutboundArray::kMaxDepth) return false;
    ++m_p;
    out.push_back('[');
    skipSpace();
    if (take(']')) {
      out.push_back(']');
      return true;
    }
    for (bool first = true;; first = false) {
      if (!first) out.push_back(',');
      skipSpace();
      if (!value(out, depth)) return false;
      skipSpace();
      if (take(']')) break;
      if (!take(',')) return false;
    }
    out.push_back(']');
    return true;
  }

  bool word(std::string_view w, std::string& out) {
    if (static_cast<std::size_t>(m_end - m_p) < w.size() ||
        std::string_view(reinterpret_cast<const char*>(m_p), w.size()) != w) {
      return false;
    }
    m_p += w.size();
    out += w;
    return true;
  }

  bool number(std::string& out) {
    const unsigned char* start = m_p;
    take('-');
    // A leading zero ends the integer part: of 01 only the 0 is taken, and the caller then fails
    // on the 1.
    if (!take('0')) {
      if (!isDigit()) return false;
      while (isDigit()) ++m_p;
    }
    bool plain = true;
    if (take('.')) {
      plain = false;
      if (!isDigit()) return false;
      while (isDigit()) ++m_p;
    }
    if (peek() == 'e' || peek() == 'E') {
      plain = false;
      ++m_p;
      if (!take('+')) take('-');
      if (!isDigit()) return false;
      while (isDigit()) ++m_p;
    }
    const std::string_view token(reinterpret_cast<const char*>(start), static_cast<std::size_t>(m_p - start));
    if (plain && isPlainInteger(token)) {
      out += token;
      return true;
    }
    // Fractions, exponents, -0 and very long integers get the encoder's spelling. A number out of
    // range, such as 1e999, does not parse and stops the pass.
    const auto parsed = nlohmann::ordered_json::parse(token, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_number()) return false;
    out += canonicalJsonEncode(parsed);
    return true;
  }

  // The string's own UTF-8 bytes.
  bool string(std::string& out) {
    if (!take('"')) return false;
    for (;;) {
      const unsigned char* run = m_p;
      while (m_p < m_end && *m_p >= 0x20 && *m_p < 0x80 && *m_p != '"' && *m_p != '\\') ++m_p;
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(m_p - run));
      if (m_p >= m_end) return false;
      const unsigned char c = *m_p;
      if (c == '"') {
        ++m_p;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t len = utf8SequenceLength(m_p, m_end);
        if (len == 0) return false;
        out.append(reinterpret_cast<const char*>(m_p), len);
        m_p += len;
        continue;
      }
      // A backslash.
      const char* at = reinterpret_cast<const char*>(m_p + 1);
      // The call moves `at` past the escape and appends its character. An unpaired surrogate has
      // no UTF-8 form and is refused.
      if (!readJsonEscape(at, reinterpret_cast<const char*>(m_end), &out, LoneSurrogate::Refuse)) return false;
      m_p = reinterpret_cast<const unsigned char*>(at);
    }
  }

  const unsigned char* m_p;
  const unsigned char* m_end;
};

std::optional<CanonicalOutboundArray> CanonicalOutboundArray::read(std::string_view utf8) {
  return readAll({utf8});
}

// Elements of all arrays share one list, so indexes run on: after an array of two, the next array
// starts at index 2. One bad array refuses them all.
std::optional<CanonicalOutboundArray> CanonicalOutboundArray::readAll(const std::vector<std::string_view>& arrays) {
  CanonicalOutboundArray out;
  for (const std::string_view array : arrays) {
    if (!CanonicalOutboundReader(array).readInto(out)) return std::nullopt;
  }
  // True only when `arrays` is empty, since readInto refuses an empty array.
  if (out.m_elements.empty()) return std::nullopt;
  out.m_elements.shrink_to_fit();  // the document is built beside it
  return out;
}

std::optional<std::string> CanonicalOutboundArray::canonicalText(std::string_view json) {
  return JsonTextCanonicalizer(json).run(json.size());
}

std::optional<CanonicalOutboundArray> CanonicalOutboundArray::fromText(std::string_view utf8) {
  if (auto direct = read(utf8)) return direct;
  std::optional<std::string> canonical = canonicalText(utf8);
  if (!canonical) return std::nullopt;
  // The string sits behind a shared pointer so that its bytes stay put when the result is moved or
  // copied; the elements are views into them.
  auto owned = std::make_shared<const std::string>(std::move(*canonical));
  // This can still fail: any JSON value can be rewritten, but only a non-empty array of objects is
  // accepted.
  std::optional<CanonicalOutboundArray> out = read(*owned);
  if (out) out->m_owned = std::move(owned);
  return out;
}

void CanonicalOutboundArray::appendRenamed(std::string& out, std::size_t index, std::string_view name) const {
  const Element& element = m_elements[index];
  std::string quoted;
  appendJsonString(quoted, name);
  appendRenamed(out, element.text, element.members, quoted);
}

// Copies the members around at most two cuts; quotedName must already be a JSON string with its
// quotes. For {"a":1,"tag":"x","type":"y"} and "N" the cuts are 7 to 7 and 7 to 16. The run from 1
// to 7 gives "a":1, the name is written, and the run from 16 to 27 gives "type":"y", so the result
// is {"a":1,"name":"N","type":"y"}.
void CanonicalOutboundArray::appendRenamed(std::string& out, std::string_view text, const MemberSlots& members,
                                           std::string_view quotedName) {
  bool first = true;
  // Original members from `from` to `to` (both member boundaries), without
  // the separators at their ends.
  const auto appendRun = [&](std::uint32_t from, std::uint32_t to) {
    if (from < to && text[from] == ',') ++from;
    if (to > from && text[to - 1] == ',') --to;
    if (from == to) return;
    if (!first) out.push_back(',');
    first = false;
    out.append(text.substr(from, to - from));
  };
  struct Cut {
    std::uint32_t begin;
    std::uint32_t end;
    bool writesName;
  };
  Cut cuts[2];
  std::size_t count = 0;
  // An end offset of 0 means the member is absent, as a real member ends after the opening brace.
  if (members.nameEnd > 0) {
    cuts[count++] = {members.nameBegin, members.nameEnd, true};
  } else {
    // A cut of no width removes nothing and only marks where the name goes in.
    cuts[count++] = {members.nameSlot, members.nameSlot, true};
  }
  if (members.tagEnd > 0) cuts[count++] = {members.tagBegin, members.tagEnd, false};
  // An insertion before a dropped member comes first.
  if (count == 2 && std::pair(cuts[1].begin, cuts[1].end) < std::pair(cuts[0].begin, cuts[0].end)) {
    std::swap(cuts[0], cuts[1]);
  }
  out.push_back('{');
  std::uint32_t cursor = 1;
  for (std::size_t c = 0; c < count; ++c) {
    appendRun(cursor, cuts[c].begin);
    if (cuts[c].writesName) {
      if (!first) out.push_back(',');
      first = false;
      out += "\"name\":";
      out += quotedName;
    }
    cursor = cuts[c].end;
  }
  appendRun(cursor, static_cast<std::uint32_t>(text.size() - 1));
  out.push_back('}');
}

}  // namespace vantor
