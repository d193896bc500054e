#include "platform/desktop/preference_file_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <unordered_map>

#include <sys/mman.h>

#include "core/model/json_reader.h"

namespace vantor {

namespace {

using Json = nlohmann::ordered_json;

// The reader walks the text itself: the library's parser takes a second per
// 64 MiB before it has built anything, and its objects find each key by a
// linear search. Sizes are counted as the library's writer lays a value out;
// the values that stay are built with the library's own types.

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

void skipSpace(std::string_view text, std::size_t& at) {
  while (at < text.size() && isSpace(text[at])) ++at;
}

std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// What one code point of a string takes when written (no ASCII escaping).
std::uint64_t writtenBytes(char32_t cp) {
  switch (cp) {
    case 0x08: case 0x09: case 0x0A: case 0x0C: case 0x0D: case 0x22: case 0x5C:
      return 2;
    default:
      break;
  }
  if (cp < 0x20) return 6;
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of the escape "\u…" at `at` (a surrogate pair as one), and
// the length of its text; none when the JSON reader would refuse it.
std::optional<std::pair<char32_t, std::size_t>> unicodeEscape(std::string_view text, std::size_t at) {
  const std::optional<unsigned> unit = hex4(text, at + 2);
  if (!unit) return std::nullopt;
  if (*unit >= 0xDC00 && *unit <= 0xDFFF) return std::nullopt;
  if (*unit < 0xD800 || *unit > 0xDBFF) return std::pair<char32_t, std::size_t>{*unit, 6};
  if (at + 7 >= text.size() || text[at + 6] != '\\' || text[at + 7] != 'u') return std::nullopt;
  const std::optional<unsigned> low = hex4(text, at + 8);
  if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
  return std::pair<char32_t, std::size_t>{0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00), 12};
}

char32_t simpleEscape(char c) {
  switch (c) {
    case '"': return U'"';
    case '\\': return U'\\';
    case '/': return U'/';
    case 'b': return U'\b';
    case 'f': return U'\f';
    case 'n': return U'\n';
    case 'r': return U'\r';
    case 't': return U'\t';
    default: return 0xFFFFFFFF;
  }
}

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t utf8Sequence(std::string_view text, std::size_t at) {
  const auto byte = [&text](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned lead = byte(at);
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3;
    low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    length = 3;
  } else if (lead == 0xED) {
    length = 3;
    high = 0x9F;
  } else if (lead == 0xF0) {
    length = 4;
    low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4;
    high = 0x8F;
  } else {
    return 0;
  }
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

struct StringToken {
  std::size_t end = 0;           // after the closing quote
  std::uint64_t written = 0;     // quotes included
  bool escaped = false;
};

std::optional<StringToken> scanString(std::string_view text, std::size_t at) {
  StringToken token;
  token.written = 2;
  std::size_t i = at + 1;
  while (true) {
    const std::size_t run = i;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++i;
    }
    token.written += i - run;
    if (i >= text.size()) return std::nullopt;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      token.end = i + 1;
      return token;
    }
    if (c < 0x20) return std::nullopt;
    if (c >= 0x80) {
      const std::size_t length = utf8Sequence(text, i);
      if (length == 0) return std::nullopt;
      token.written += length;
      i += length;
      continue;
    }
    token.escaped = true;
    if (i + 1 >= text.size()) return std::nullopt;
    if (text[i + 1] == 'u') {
      const auto escape = unicodeEscape(text, i);
      if (!escape) return std::nullopt;
      token.written += writtenBytes(escape->first);
      i += escape->second;
      continue;
    }
    const char32_t cp = simpleEscape(text[i + 1]);
    if (cp == 0xFFFFFFFF) return std::nullopt;
    token.written += writtenBytes(cp);
    i += 2;
  }
}

// The text of a string already scanned, its escapes decoded.
std::string decodedString(std::string_view text, std::size_t at, const StringToken& token) {
  const std::string_view inner = text.substr(at + 1, token.end - at - 2);
  if (!token.escaped) return std::string(inner);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size();) {
    if (inner[i] != '\\') {
      out += inner[i++];
    } else if (inner[i + 1] == 'u') {
      const auto escape = unicodeEscape(inner, i);
      appendUtf8(out, escape->first);
      i += escape->second;
    } else {
      appendUtf8(out, simpleEscape(inner[i + 1]));
      i += 2;
    }
  }
  return out;
}

struct NumberToken {
  std::size_t end = 0;
  bool integer = true;
};

std::optional<NumberToken> scanNumber(std::string_view text, std::size_t at) {
  NumberToken token;
  std::size_t i = at;
  if (text[i] == '-') ++i;
  if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
  if (text[i] == '0') {
    ++i;
  } else {
    while (i < text.size() && isDigit(text[i])) ++i;
  }
  if (i < text.size() && text[i] == '.') {
    token.integer = false;
    ++i;
    if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
    while (i < text.size() && isDigit(text[i])) ++i;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    token.integer = false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
    while (i < text.size() && isDigit(text[i])) ++i;
  }
  token.end = i;
  return token;
}

// A number a double cannot hold is read as null, as the repair of a file's
// text has always turned it (one bad value costs only itself).
bool beyondDouble(std::string_view token, bool integer) {
  if (integer && token.size() < 300) return false;
  double value = 0;
  return std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc::result_out_of_range;
}

// The number as the JSON reader makes it: a signed integer when negative, an
// unsigned one otherwise, a double when it has a fraction or an exponent or
// does not fit.
Json numberValue(std::string_view token, bool integer) {
  if (beyondDouble(token, integer)) return Json(nullptr);
  const char* first = token.data();
  const char* last = first + token.size();
  if (integer && token.front() == '-') {
    std::int64_t value = 0;
    if (const auto r = std::from_chars(first, last, value); r.ec == std::errc() && r.ptr == last) return Json(value);
  } else if (integer) {
    std::uint64_t value = 0;
    if (const auto r = std::from_chars(first, last, value); r.ec == std::errc() && r.ptr == last) return Json(value);
  }
  double value = 0;
  std::from_chars(first, last, value);
  return Json(value);
}

std::uint64_t writtenNumberBytes(std::string_view token, bool integer) {
  if (integer && token.size() < 20) return token == "-0" ? 1 : token.size();  // "-0" is written "0"
  const Json value = numberValue(token, integer);
  if (value.is_null()) return 4;
  if (value.is_number_integer()) return token.size();
  const double number = value.get<double>();
  char buffer[64];
  return static_cast<std::uint64_t>(nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, number) - buffer);
}

enum class Literal { none, trueValue, falseValue, nullValue };

Literal literalAt(std::string_view text, std::size_t at, std::size_t& end) {
  const std::string_view rest = text.substr(at);
  if (rest.starts_with("true")) {
    end = at + 4;
    return Literal::trueValue;
  }
  if (rest.starts_with("false")) {
    end = at + 5;
    return Literal::falseValue;
  }
  if (rest.starts_with("null")) {
    end = at + 4;
    return Literal::nullValue;
  }
  return Literal::none;
}

// Walks one JSON value from `at` (space before it allowed), telling `sink`
// what it meets; `at` ends after the value. False for text the JSON reader
// would refuse. `open` is how many arrays and objects hold the value. Nesting
// costs a byte a level, however deep.
template <class Sink>
bool walkValue(std::string_view text, std::size_t& at, Sink& sink, std::size_t open) {
  std::vector<char> stack;  // '{' or '[' for each open level
  std::size_t i = at;
  const auto readKey = [&]() -> bool {
    skipSpace(text, i);
    if (i >= text.size() || text[i] != '"') return false;
    const std::optional<StringToken> key = scanString(text, i);
    if (!key) return false;
    sink.key(i, *key);
    i = key->end;
    skipSpace(text, i);
    if (i >= text.size() || text[i] != ':') return false;
    ++i;
    return true;
  };
  while (true) {
    skipSpace(text, i);
    if (i >= text.size()) return false;
    const char c = text[i];
    bool complete = true;
    if (c == '{' || c == '[') {
      const bool object = c == '{';
      object ? sink.startObject(open + stack.size()) : sink.startArray(open + stack.size());
      stack.push_back(c);
      ++i;
      skipSpace(text, i);
      if (i < text.size() && text[i] == (object ? '}' : ']')) {
        ++i;
        stack.pop_back();
        object ? sink.endObject() : sink.endArray();
      } else if (object) {
        if (!readKey()) return false;
        complete = false;
      } else {
        complete = false;
      }
    } else if (c == '"') {
      const std::optional<StringToken> token = scanString(text, i);
      if (!token) return false;
      sink.string(i, *token);
      i = token->end;
    } else if (c == '-' || isDigit(c)) {
      const std::optional<NumberToken> token = scanNumber(text, i);
      if (!token) return false;
      sink.number(text.substr(i, token->end - i), token->integer);
      i = token->end;
    } else {
      std::size_t end = 0;
      const Literal literal = literalAt(text, i, end);
      if (literal == Literal::none) return false;
      sink.literal(literal);
      i = end;
    }
    // After a whole value: its separator, or the ends of the levels it closes.
    while (complete) {
      if (stack.empty()) {
        at = i;
        return true;
      }
      skipSpace(text, i);
      if (i >= text.size()) return false;
      const bool object = stack.back() == '{';
      if (text[i] == ',') {
        ++i;
        if (object && !readKey()) return false;
        complete = false;
      } else if (text[i] == (object ? '}' : ']')) {
        ++i;
        stack.pop_back();
        object ? sink.endObject() : sink.endArray();
      } else {
        return false;
      }
    }
  }
}

std::size_t keyHash(std::string_view text, std::size_t at, const StringToken& token) {
  if (!token.escaped) return std::hash<std::string_view>()(text.substr(at + 1, token.end - at - 2));
  return std::hash<std::string>()(decodedString(text, at, token));
}

bool sameKey(std::string_view text, std::size_t a, std::size_t b) {
  const StringToken ta = *scanString(text, a);
  const StringToken tb = *scanString(text, b);
  if (!ta.escaped && !tb.escaped) return text.substr(a, ta.end - a) == text.substr(b, tb.end - b);
  return decodedString(text, a, ta) == decodedString(text, b, tb);
}

// A member of the top-level object as the walk meets it; a key written twice
// is met twice.
struct MetMember {
  std::size_t keyAt = 0;
  StringToken key;
  std::uint64_t bytes = 0;  // what it takes in the file
  bool deep = false;        // nested past the limit
};

// Counts what each top-level member takes in the file as the store writes it:
// "  " key ": " value ",\n", the value laid out two spaces deeper at each
// level. A key written twice in an object counts once, with its last value.
template <class OnMember>
class SizeSink {
 public:
  SizeSink(std::string_view text, OnMember& onMember) : m_text(text), m_onMember(onMember) {}

  void startObject(std::size_t open) { start(open, true); }
  void startArray(std::size_t open) { start(open, false); }

  void key(std::size_t at, const StringToken& token) {
    if (m_deepLevels > 0) return;
    if (m_levels.empty()) {
      m_member = MetMember{at, token, 0, false};
      return;
    }
    Level& level = m_levels.back();
    level.pendingKey = level.indent + 2 + token.written + 2;
    m_keys.push_back(Key{keyHash(m_text, at, token), 0, at});
  }

  void endObject() { end(); }
  void endArray() { end(); }

  void string(std::size_t, const StringToken& token) { value(token.written); }
  void number(std::string_view token, bool integer) {
    if (m_deepLevels == 0) value(writtenNumberBytes(token, integer));
  }
  void literal(Literal literal) { value(literal == Literal::falseValue ? 5 : 4); }

 private:
  struct Level {
    bool object = false;
    std::uint64_t indent = 0;
    std::uint64_t lines = 0;  // the members' or items' lines, separators aside
    std::uint64_t count = 0;
    std::uint64_t pendingKey = 0;
    std::size_t firstKey = 0;  // in m_keys
  };
  struct Key {
    std::size_t hash;
    std::uint64_t line;
    std::size_t at;
  };

  void start(std::size_t open, bool object) {
    if (m_deepLevels > 0 || open >= static_cast<std::size_t>(kMaxJsonNesting)) {
      // Too deep for the store: the member goes whole; what lies inside is only checked.
      if (m_deepLevels++ == 0) m_member.deep = true;
      return;
    }
    if (open == 0) {
      m_inRoot = true;
      return;
    }
    m_levels.push_back(Level{object, 2 * static_cast<std::uint64_t>(open), 0, 0, 0, m_keys.size()});
  }

  void end() {
    if (m_deepLevels > 0) {
      if (--m_deepLevels == 0) value(0);
      return;
    }
    if (m_levels.empty()) return;  // the top-level object
    Level level = m_levels.back();
    m_levels.pop_back();
    if (level.object) {
      dropRepeatedKeys(level);
      m_keys.resize(level.firstKey);
    }
    // "{\n", the lines with ",\n" between them, "\n", the indent and "}".
    value(level.count == 0 ? 2 : level.lines + 2 * level.count + 2 + level.indent);
  }

  void value(std::uint64_t bytes) {
    if (m_deepLevels > 0) return;
    if (m_levels.empty()) {
      if (!m_inRoot) return;
      // "  " key ": " value ",\n"
      m_member.bytes = m_member.key.written + bytes + 6;
      m_onMember(m_member);
      return;
    }
    Level& level = m_levels.back();
    std::uint64_t line = 0;
    if (level.object) {
      line = level.pendingKey + bytes;
      m_keys.back().line = line;
    } else {
      line = level.indent + 2 + bytes;
    }
    level.lines += line;
    ++level.count;
  }

  // Only the last of the members of one key is written, in the first one's place.
  void dropRepeatedKeys(Level& level) {
    const std::size_t count = m_keys.size() - level.firstKey;
    if (count < 2) return;
    if (count <= 8) {
      for (std::size_t i = level.firstKey; i < m_keys.size(); ++i) {
        for (std::size_t j = i + 1; j < m_keys.size(); ++j) {
          if (m_keys[i].hash == m_keys[j].hash && sameKey(m_text, m_keys[i].at, m_keys[j].at)) {
            level.lines -= m_keys[i].line;
            --level.count;
            break;
          }
        }
      }
      return;
    }
    m_hashes.clear();
    for (std::size_t i = level.firstKey; i < m_keys.size(); ++i) m_hashes.push_back(m_keys[i].hash);
    std::sort(m_hashes.begin(), m_hashes.end());
    if (std::adjacent_find(m_hashes.begin(), m_hashes.end()) == m_hashes.end()) return;
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = level.firstKey; i < m_keys.size(); ++i) {
      const StringToken token = *scanString(m_text, m_keys[i].at);
      const auto [it, added] = last.try_emplace(decodedString(m_text, m_keys[i].at, token), i);
      if (added) continue;
      level.lines -= m_keys[it->second].line;
      --level.count;
      it->second = i;
    }
  }

  std::string_view m_text;
  std::vector<Level> m_levels;  // below the top-level object, down to the nesting limit
  std::vector<Key> m_keys;      // the keys of the open objects
  std::vector<std::size_t> m_hashes;
  std::size_t m_deepLevels = 0;
  bool m_inRoot = false;
  MetMember m_member;
  OnMember& m_onMember;
};


// Builds a value with the JSON library's types, as its reader would.
class BuildSink {
 public:
  explicit BuildSink(std::string_view text) : m_text(text) {}

  Json take() { return std::move(m_result); }

  void startObject(std::size_t) { m_levels.emplace_back(true); }
  void startArray(std::size_t) { m_levels.emplace_back(false); }

  void key(std::size_t at, const StringToken& token) {
    Level& level = m_levels.back();
    std::string name = decodedString(m_text, at, token);
    if (level.index) {
      const auto [it, added] = level.index->try_emplace(name, level.members.size());
      level.target = it->second;
      if (added) level.members.emplace_back(std::move(name), Json());
      return;
    }
    for (std::size_t i = 0; i < level.members.size(); ++i) {
      if (level.members[i].first == name) {
        level.target = i;
        return;
      }
    }
    level.target = level.members.size();
    level.members.emplace_back(std::move(name), Json());
    // Past a few members a key is found by its hash.
    if (level.members.size() == 16) {
      level.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t i = 0; i < level.members.size(); ++i) level.index->emplace(level.members[i].first, i);
    }
  }

  void endObject() {
    Level level = std::move(m_levels.back());
    m_levels.pop_back();
    Json object = Json::object();
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(level.members.size());
    for (auto& [name, value] : level.members) members.emplace_back(std::move(name), std::move(value));
    put(std::move(object));
  }

  void endArray() {
    Level level = std::move(m_levels.back());
    m_levels.pop_back();
    Json array = Json::array();
    array.get_ref<Json::array_t&>() = std::move(level.items);
    put(std::move(array));
  }

  void string(std::size_t at, const StringToken& token) { put(Json(decodedString(m_text, at, token))); }
  void number(std::string_view token, bool integer) { put(numberValue(token, integer)); }
  void literal(Literal literal) {
    put(literal == Literal::nullValue ? Json(nullptr) : Json(literal == Literal::trueValue));
  }

 private:
  struct Level {
    explicit Level(bool isObject) : object(isObject) {}
    bool object;
    std::vector<std::pair<std::string, Json>> members;  // keys movable, unlike the library's
    Json::array_t items;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    std::size_t target = 0;
  };

  void put(Json value) {
    if (m_levels.empty()) {
      m_result = std::move(value);
    } else if (Level& level = m_levels.back(); level.object) {
      level.members[level.target].second = std::move(value);
    } else {
      level.items.push_back(std::move(value));
    }
  }

  std::string_view m_text;
  std::vector<Level> m_levels;
  Json m_result;
};

// The members' sizes, each size with how many members take it.
class SizeCounts {
 public:
  void add(std::uint64_t bytes) { bytes < kSmall ? ++m_small[bytes] : ++m_large[bytes]; }
  void remove(std::uint64_t bytes) {
    if (bytes < kSmall) {
      --m_small[bytes];
    } else if (--m_large[bytes] == 0) {
      m_large.erase(bytes);
    }
  }
  // Calls `each(size, count)` from the largest size down while it answers true.
  template <class Each>
  void largestFirst(Each each) const {
    for (auto it = m_large.rbegin(); it != m_large.rend(); ++it) {
      if (!each(it->first, it->second)) return;
    }
    for (std::uint64_t bytes = kSmall; bytes-- > 0;) {
      if (m_small[bytes] != 0 && !each(bytes, m_small[bytes])) return;
    }
  }

 private:
  static constexpr std::uint64_t kSmall = 4096;
  std::vector<std::uint64_t> m_small = std::vector<std::uint64_t>(kSmall, 0);
  std::map<std::uint64_t, std::uint64_t> m_large;
};

// A large zeroed array for one reading, of which only what is used is
// touched; asked for in huge pages where the system lends them: first touches
// of small pages cost more than the walk of the text itself.
template <class T>
class LargeArray {
 public:
  explicit LargeArray(std::size_t count) : m_bytes(std::max<std::size_t>(count, 1) * sizeof(T)) {
    void* memory = ::mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (m_bytes >= (std::size_t{4} << 20)) ::madvise(memory, m_bytes, MADV_HUGEPAGE);
#endif
    m_data = static_cast<T*>(memory);
  }
  ~LargeArray() { ::munmap(m_data, m_bytes); }
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;
  T& operator[](std::size_t i) { return m_data[i]; }
  const T& operator[](std::size_t i) const { return m_data[i]; }

 private:
  std::size_t m_bytes;
  T* m_data;
};

// Which keys may have been met before: never wrong when it says no. Two bits
// a key in one cache line of a table of some two bytes a key the text can
// hold, which the system hands out zeroed and which is touched only where
// keys fall. Each key's line is fetched a few keys ahead of its test: the
// table is larger than the caches.
class SeenKeys {
 public:
  explicit SeenKeys(std::size_t textBytes) : m_words(blocksFor(textBytes) * 8), m_blockMask(blocksFor(textBytes) - 1) {}

  // Tells `seen(hash)` for each key whose two bits were both set already.
  template <class Seen>
  void add(std::size_t hash, Seen&& seen) {
    if (m_count >= kAhead) test(m_ahead[m_count % kAhead], seen);
    m_ahead[m_count++ % kAhead] = hash;
    __builtin_prefetch(block(hash));
  }
  template <class Seen>
  void finish(Seen&& seen) {
    for (std::size_t i = m_count > kAhead ? m_count - kAhead : 0; i < m_count; ++i) test(m_ahead[i % kAhead], seen);
    m_count = 0;
  }

 private:
  static constexpr std::size_t kAhead = 16;
  static std::size_t blocksFor(std::size_t textBytes) {
    std::size_t blocks = 64;
    while (blocks * 64 < textBytes / 5) blocks *= 2;
    return blocks;
  }
  std::uint64_t* block(std::size_t hash) { return &m_words[((hash >> 18) & m_blockMask) * 8]; }
  template <class Seen>
  void test(std::size_t hash, Seen& seen) {
    std::uint64_t* words = block(hash);
    const std::size_t first = hash & 511;
    const std::size_t second = (hash >> 9) & 511;
    const std::uint64_t firstBit = std::uint64_t{1} << (first % 64);
    const std::uint64_t secondBit = std::uint64_t{1} << (second % 64);
    if ((words[first / 64] & firstBit) && (words[second / 64] & secondBit)) seen(hash);
    words[first / 64] |= firstBit;
    words[second / 64] |= secondBit;
  }
  LargeArray<std::uint64_t> m_words;
  std::size_t m_blockMask = 0;
  std::size_t m_ahead[kAhead] = {};
  std::size_t m_count = 0;
};

// Each top-level member as it stands in the file, eight bytes apiece: where
// its key stands and what it takes in the file, so that nothing needs walking
// twice. A key written again is folded into its first place: in it, its last
// value, nested past the limit if any of its values is; the later places are
// passed over.
class MetList {
 public:
  // Never more than one a five bytes ("":0,).
  explicit MetList(std::size_t textBytes) : m_records(textBytes / 5 + 1) {}
  void add(const MetMember& member) {
    m_records[m_size] = Record{static_cast<std::uint32_t>(member.keyAt), 0};
    set(m_size++, member.deep, member.bytes);
  }
  std::size_t size() const { return m_size; }
  std::size_t keyAt(std::size_t i) const { return m_records[i].keyAt; }
  bool later(std::size_t i) const { return m_records[i].bytes == kLater; }
  bool deep(std::size_t i) const { return m_records[i].bytes == kDeep; }
  std::uint64_t bytes(std::size_t i) const {
    return m_records[i].bytes == kLarge ? m_large.at(static_cast<std::uint32_t>(i)) : m_records[i].bytes;
  }
  // Where the value that counts stands: the last written of its key.
  std::size_t valueKeyAt(std::size_t i) const {
    return m_valueKeyAt && (*m_valueKeyAt)[i] != 0 ? (*m_valueKeyAt)[i] - 1 : m_records[i].keyAt;
  }
  // Folds the member `again`, of the same key as `first`, into it, and mends
  // the sizes counted of both.
  void fold(std::size_t first, std::size_t again, SizeCounts& counts, std::uint64_t& total) {
    for (const std::size_t i : {first, again}) {
      if (!deep(i)) {
        counts.remove(bytes(i));
        total -= bytes(i);
      }
    }
    const bool foldedDeep = deep(first) || deep(again);
    const std::uint64_t last = deep(again) ? 0 : bytes(again);
    set(first, foldedDeep, last);
    if (!foldedDeep) {
      counts.add(last);
      total += last;
    }
    if (!m_valueKeyAt) m_valueKeyAt = std::make_unique<LargeArray<std::uint32_t>>(m_size);
    (*m_valueKeyAt)[first] = m_records[again].keyAt + 1;
    m_records[again].bytes = kLater;
  }

 private:
  static constexpr std::uint32_t kDeep = 0xFFFFFFFF;
  static constexpr std::uint32_t kLater = 0xFFFFFFFE;
  static constexpr std::uint32_t kLarge = 0xFFFFFFFD;
  struct Record {
    std::uint32_t keyAt;
    std::uint32_t bytes;
  };
  void set(std::size_t i, bool isDeep, std::uint64_t bytes) {
    if (isDeep) {
      m_records[i].bytes = kDeep;
    } else if (bytes < kLarge) {
      m_records[i].bytes = static_cast<std::uint32_t>(bytes);
    } else {
      m_records[i].bytes = kLarge;
      m_large[static_cast<std::uint32_t>(i)] = bytes;
    }
  }
  LargeArray<Record> m_records;
  std::size_t m_size = 0;
  std::unordered_map<std::uint32_t, std::uint64_t> m_large;
  std::unique_ptr<LargeArray<std::uint32_t>> m_valueKeyAt;  // + 1; 0 where the key was written once
};

// The keys that may be written twice, by hash, each with the first member met
// of it; looked up a few members ahead of use, as the table is far larger
// than the caches.
class Suspects {
 public:
  explicit Suspects(const std::vector<std::size_t>& hashes) : m_slots(sizeFor(hashes.size())) {
    m_mask = sizeFor(hashes.size()) - 1;
    for (const std::size_t hash : hashes) {
      std::size_t slot = hash & m_mask;
      while (m_slots[slot].hash != 0 && m_slots[slot].hash != (hash | 1)) slot = (slot + 1) & m_mask;
      m_slots[slot].hash = hash | 1;  // never 0, the mark of a free slot
    }
  }
  void prefetch(std::size_t hash) { __builtin_prefetch(&m_slots[hash & m_mask]); }
  // The first member met of the hash, + 1 (0: none yet), or none when no key
  // of it is suspected.
  std::uint32_t* first(std::size_t hash) {
    for (std::size_t slot = hash & m_mask; m_slots[slot].hash != 0; slot = (slot + 1) & m_mask) {
      if (m_slots[slot].hash == (hash | 1)) return &m_slots[slot].first;
    }
    return nullptr;
  }

 private:
  struct Slot {
    std::size_t hash;
    std::uint32_t first;
  };
  static std::size_t sizeFor(std::size_t count) {
    std::size_t size = 64;
    while (size < count + count / 2) size *= 2;
    return size;
  }
  LargeArray<Slot> m_slots;
  std::size_t m_mask = 0;
};

// Folds every key written more than once among those `suspects` may hold.
void foldRepeats(std::string_view text, MetList& list, Suspects& suspects, SizeCounts& counts, std::uint64_t& total) {
  // Two keys of one hash: the second's places by their text.
  std::unordered_map<std::string, std::size_t> others;
  const auto settle = [&](std::size_t i, std::size_t hash) {
    std::uint32_t* first = suspects.first(hash);
    if (first == nullptr) return;
    if (*first == 0) {
      *first = static_cast<std::uint32_t>(i + 1);
      return;
    }
    std::size_t head = *first - 1;
    if (!sameKey(text, list.keyAt(head), list.keyAt(i))) {
      const StringToken key = *scanString(text, list.keyAt(i));
      const auto [it, added] = others.try_emplace(decodedString(text, list.keyAt(i), key), i);
      if (added) return;
      head = it->second;
    }
    list.fold(head, i, counts, total);
  };
  constexpr std::size_t kAhead = 16;
  std::size_t ahead[kAhead];
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i >= kAhead) settle(i - kAhead, ahead[i % kAhead]);
    const std::size_t keyAt = list.keyAt(i);
    ahead[i % kAhead] = keyHash(text, keyAt, *scanString(text, keyAt));
    suspects.prefetch(ahead[i % kAhead]);
  }
  for (std::size_t i = list.size() > kAhead ? list.size() - kAhead : 0; i < list.size(); ++i) settle(i, ahead[i % kAhead]);
}

// What goes: every member larger than `threshold`, and of those as large,
// the first `tied` in the file.
struct Cut {
  std::uint64_t threshold = UINT64_MAX;
  std::uint64_t tied = 0;
  std::size_t count = 0;
};

// The largest members until the rest fits, equal sizes in file order: as if
// they were sorted and taken one at a time, without the sort.
Cut cutToFit(const SizeCounts& counts, std::uint64_t total, std::uint64_t limit) {
  Cut cut;
  if (total <= limit) return cut;
  std::uint64_t excess = total - limit;
  cut.threshold = 0;  // unless the loop stops first: every member goes
  counts.largestFirst([&](std::uint64_t bytes, std::uint64_t count) {
    const std::uint64_t needed = (excess + bytes - 1) / bytes;
    if (count < needed) {
      excess -= count * bytes;
      cut.count += count;
      return true;
    }
    cut.threshold = bytes;
    cut.tied = needed;
    cut.count += needed;
    return false;
  });
  return cut;
}

struct Named {
  std::uint64_t bytes;
  std::size_t keyAt;
};

// Dropped earlier: larger, or as large and earlier in the file.
bool droppedBefore(const Named& a, const Named& b) { return a.bytes != b.bytes ? a.bytes > b.bytes : a.keyAt < b.keyAt; }

}  // namespace

std::optional<PreferenceFileTrim> readPreferenceFile(std::string_view text, std::int64_t maxBytes,
                                                     std::size_t namesWanted, const KeepMember& keep) {
  if (text.size() >= UINT32_MAX) return std::nullopt;
  std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  skipSpace(text, start);
  if (start >= text.size() || text[start] != '{') return std::nullopt;

  // First every member's size, and the keys that may be written twice.
  MetList list(text.size());
  SizeCounts counts;
  std::uint64_t total = 3;  // "{\n", the last line's "\n}" and the file's last line break, less a separator
  std::vector<std::size_t> seenTwice;
  {
    SeenKeys seen(text.size());
    const auto suspect = [&seenTwice](std::size_t hash) { seenTwice.push_back(hash); };
    auto onMember = [&](const MetMember& member) {
      if (!member.deep) {
        counts.add(member.bytes);
        total += member.bytes;
      }
      list.add(member);
      seen.add(keyHash(text, member.keyAt, member.key), suspect);
    };
    SizeSink<decltype(onMember)> sizes(text, onMember);
    std::size_t end = start;
    if (!walkValue(text, end, sizes, 0)) return std::nullopt;
    skipSpace(text, end);
    // The JSON reader takes a NUL byte for the end of the text.
    if (end != text.size() && text[end] != '\0') return std::nullopt;
    seen.finish(suspect);
  }
  if (!seenTwice.empty()) {
    Suspects suspects(seenTwice);
    foldRepeats(text, list, suspects, counts, total);
  }

  const Cut cut = cutToFit(counts, total, static_cast<std::uint64_t>(std::max<std::int64_t>(maxBytes, 0)));
  std::size_t keptInAll = 0;
  counts.largestFirst([&keptInAll](std::uint64_t, std::uint64_t count) {
    keptInAll += count;
    return true;
  });
  keptInAll -= cut.count;

  PreferenceFileTrim trim;
  trim.droppedCount = cut.count;
  std::vector<Named> named;  // a heap: the one dropped last on top
  std::uint64_t tiedDropped = 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list.later(i) || list.deep(i)) continue;
    const std::size_t keyAt = list.keyAt(i);
    const std::uint64_t bytes = list.bytes(i);
    const bool dropped = bytes > cut.threshold || (bytes == cut.threshold && tiedDropped < cut.tied);
    if (dropped) {
      if (bytes == cut.threshold) ++tiedDropped;
      if (namesWanted == 0) continue;
      named.push_back(Named{bytes, keyAt});
      std::push_heap(named.begin(), named.end(), droppedBefore);
      if (named.size() > namesWanted) {
        std::pop_heap(named.begin(), named.end(), droppedBefore);
        named.pop_back();
      }
      continue;
    }
    std::size_t valueAt = scanString(text, list.valueKeyAt(i))->end;
    skipSpace(text, valueAt);
    ++valueAt;  // the colon
    BuildSink build(text);
    walkValue(text, valueAt, build, 1);
    keep(decodedString(text, keyAt, *scanString(text, keyAt)), build.take(), kept++ == 0 ? keptInAll : 0);
  }
  std::sort_heap(named.begin(), named.end(), droppedBefore);
  for (const Named& n : named) trim.droppedFirst.push_back(decodedString(text, n.keyAt, *scanString(text, n.keyAt)));
  return trim;
}

}  // namespace vantor
