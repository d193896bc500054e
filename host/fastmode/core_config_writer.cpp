/*
 * Checks a JSON configuration and copies its kept top-level members into a new object that ends
 * with the listen address. Rewrite walks the outermost object itself and lets ConfigJsonScanner
 * step over keys and values; the scanner's shared position then marks both the slice to copy and
 * the offset of an error. Values are copied byte for byte, so their numbers, escapes and inner
 * blanks survive. A failure returns no partial text.
 */
#include "host/fastmode/core_config_writer.h"
#include "base/text/json_escape.h"

#include <algorithm>
#include <vector>

namespace vantor::fastmode {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }


// The strict scanner behind the rewrite. Positions are byte offsets.
class ConfigJsonScanner {
 public:
  // Keeps only a view, so the text must outlive the scanner.
  explicit ConfigJsonScanner(std::string_view text) : m_text(text) {}

  std::size_t pos = 0;
  bool tooDeep = false;

  bool atEnd() const { return pos >= m_text.size(); }
  char peek() const { return m_text[pos]; }
  void skipBlanks() {
    while (!atEnd() && isBlank(peek())) ++pos;
  }

  // Starts at a double quote; `decoded` gets the key as the kernel reads it.
  bool ScanString(std::string* decoded) {
    if (atEnd() || peek() != '"') return false;
    ++pos;
    while (!atEnd()) {
      const char c = peek();
      if (c == '"') {
        ++pos;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        // A null `decoded` checks the string without building it, as is done for values and nested
        // keys.
        if (decoded) *decoded += c;
        ++pos;
        continue;
      }
      ++pos;
      const char* at = m_text.data() + pos;
      const bool read = readJsonEscape(at, m_text.data() + m_text.size(), decoded, LoneSurrogate::Replace);
      // Also on failure: where the escape went wrong is the error's offset.
      pos = static_cast<std::size_t>(at - m_text.data());
      if (!read) return false;
    }
    return false;
  }

  bool ScanValue(int depth) {
    // A top-level member's value has depth 1. An empty container at depth 64 passes, while
    // anything inside it would be depth 65 and is refused, which also bounds the recursion.
    if (depth > CoreConfigWriter::kMaxDepth) {
      tooDeep = true;
      return false;
    }
    skipBlanks();
    if (atEnd()) return false;
    switch (peek()) {
      case '"': return ScanString(nullptr);
      case '[': return scanContainer(depth, ']');
      case '{': return scanContainer(depth, '}');
      case 't': return MatchLiteral("true");
      case 'f': return MatchLiteral("false");
      case 'n': return MatchLiteral("null");
      // Any other character lands here too and fails the digit test.
      default: return ScanNumber();
    }
  }

  bool MatchLiteral(std::string_view word) {
    // Text after the word is left to the caller: in "truex" the x is neither a comma nor a closing
    // bracket, so the container is refused.
    if (m_text.substr(pos, word.size()) != word) return false;
    pos += word.size();
    return true;
  }

  bool ScanNumber() {
    if (!atEnd() && peek() == '-') ++pos;
    if (atEnd() || !isDigit(peek())) return false;
    // A leading zero stands alone: "01" stops after the 0, and the caller then refuses the 1.
    if (peek() == '0') {
      ++pos;
    } else {
      while (!atEnd() && isDigit(peek())) ++pos;
    }
    if (!atEnd() && peek() == '.') {
      ++pos;
      if (!digits()) return false;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos;
      if (!digits()) return false;
    }
    return true;
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  bool digits() {
    const std::size_t start = pos;
    while (!atEnd() && isDigit(peek())) ++pos;
    return pos > start;
  }

  bool scanContainer(int depth, char close) {
    const bool object = close == '}';
    ++pos;
    skipBlanks();
    // The only place where a container may close without an element. After a comma the loop
    // demands another one, so [1,] is refused.
    if (!atEnd() && peek() == close) {
      ++pos;
      return true;
    }
    while (true) {
      skipBlanks();
      if (object) {
        if (!ScanString(nullptr)) return false;
        skipBlanks();
        if (atEnd() || peek() != ':') return false;
        ++pos;
      }
      if (!ScanValue(depth + 1)) return false;
      skipBlanks();
      if (atEnd()) return false;
      if (peek() == ',') {
        ++pos;
        continue;
      }
      if (peek() == close) {
        ++pos;
        return true;
      }
      return false;
    }
  }

  std::string_view m_text;
};

// Leaves `ok` false and `text` empty.
ConfigRewrite failed(ConfigStatus status, std::int64_t offset) {
  ConfigRewrite r;
  r.status = status;
  r.errorOffset = offset;
  return r;
}

}  // namespace

std::string_view ConfigStatusName(ConfigStatus status) {
  switch (status) {
    case ConfigStatus::Ok: return "ok";
    case ConfigStatus::Empty: return "config_empty";
    case ConfigStatus::BadJson: return "config_bad_json";
    case ConfigStatus::NotObject: return "config_not_object";
    case ConfigStatus::TooDeep: return "config_too_deep";
    case ConfigStatus::DupKey: return "config_dup_key";
    case ConfigStatus::BadPort: return "config_bad_port";
  }
  // Reached only by a value outside the enum.
  return "config_bad_json";
}

std::string CoreConfigWriter::ListenText(std::int64_t port) { return "127.0.0.1:" + std::to_string(port); }

ConfigRewrite CoreConfigWriter::Rewrite(std::string_view text, std::int64_t port) {
  // Checked before the text, so a bad port is reported even when the configuration is bad as well.
  if (port < 1 || port > 65535) return failed(ConfigStatus::BadPort, -1);
  ConfigJsonScanner s(text);
  s.skipBlanks();
  // A text of blanks alone counts as empty too.
  if (s.atEnd()) return failed(ConfigStatus::Empty, static_cast<std::int64_t>(text.size()));
  if (s.peek() != '{') return failed(ConfigStatus::NotObject, static_cast<std::int64_t>(s.pos));
  ++s.pos;

  std::string out = "{";
  out.reserve(text.size() + 32);
  // Decoded top-level keys, dropped ones included; nested objects are not compared.
  std::vector<std::string> seen;
  s.skipBlanks();
  if (!s.atEnd() && s.peek() == '}') {
    ++s.pos;
  } else {
    while (true) {
      s.skipBlanks();
      const std::size_t keyStart = s.pos;
      std::string key;
      if (!s.ScanString(&key)) return failed(ConfigStatus::BadJson, static_cast<std::int64_t>(s.pos));
      // The key as written, quotes and escapes included, so a kept member goes out with its
      // original spelling.
      const std::string_view rawKey = text.substr(keyStart, s.pos - keyStart);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
        return failed(ConfigStatus::DupKey, static_cast<std::int64_t>(s.pos));
      }
      seen.push_back(key);
      s.skipBlanks();
      if (s.atEnd() || s.peek() != ':') return failed(ConfigStatus::BadJson, static_cast<std::int64_t>(s.pos));
      ++s.pos;
      s.skipBlanks();
      const std::size_t valueStart = s.pos;
      if (!s.ScanValue(1)) {
        return failed(s.tooDeep ? ConfigStatus::TooDeep : ConfigStatus::BadJson, static_cast<std::int64_t>(s.pos));
      }
      const bool dropped = std::find(DroppedKeys.begin(), DroppedKeys.end(), key) != DroppedKeys.end();
      if (!dropped) {
        out.append(rawKey);
        out += ':';
        out.append(text.substr(valueStart, s.pos - valueStart));
        // Each kept member ends with a comma, because the listen member always follows.
        out += ',';
      }
      s.skipBlanks();
      if (s.atEnd()) return failed(ConfigStatus::BadJson, static_cast<std::int64_t>(s.pos));
      if (s.peek() == ',') {
        ++s.pos;
        continue;
      }
      if (s.peek() == '}') {
        ++s.pos;
        break;
      }
      return failed(ConfigStatus::BadJson, static_cast<std::int64_t>(s.pos));
    }
  }
  s.skipBlanks();
  // Only blanks may follow the closing brace.
  if (!s.atEnd()) return failed(ConfigStatus::BadJson, static_cast<std::int64_t>(s.pos));

  out += "\"listen\":\"" + ListenText(port) + "\"}";
  ConfigRewrite r;
  r.ok = true;
  r.text = std::move(out);
  return r;
}

}  // namespace vantor::fastmode
