/*
 * Turns one line of JSON from the helper into a HelperReply without building a tree.
 * DecodeResponse checks the size, trims the line and gives a ReplyReader cursor to decodeObject,
 * which stores the known keys and lets skipValue check the rest. The cursor steps share m_pos and
 * stop at the first failure; the code they leave travels up and is cast to DecodeStatus, so the
 * numbers here must stay equal to that enum's. Fields gather in a local reply that reaches the
 * caller only on success.
 */
#include "host/bridge/reply_reader.h"
#include "base/text/json_escape.h"

#include <cstdint>

namespace vantor::helper {
namespace {

// Used only to trim the two ends of the line. It also takes vertical tab and form feed, which
// isBlank refuses between JSON tokens.
bool isLineBlank(unsigned char c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }


constexpr int kOk = 0;
constexpr int kBadJson = 3;
constexpr int kWrongType = 5;
constexpr int kTooDeep = 6;

// The cursor over one reply line. Every step returns false on failure and
// leaves its reason in `error`.
class ReplyReader {
 public:
  ReplyReader(const char* begin, const char* end) : m_pos(begin), m_end(end) {}

  int error = kOk;

  bool atEnd() const { return m_pos == m_end; }
  // Reads through m_pos unchecked, so callers test atEnd() first.
  char peek() const { return *m_pos; }
  void advance() { ++m_pos; }

  void skipBlanks() {
    while (m_pos != m_end && isBlank(*m_pos)) ++m_pos;
  }

  bool failWith(int code) {
    error = code;
    return false;
  }

  // Reads a JSON string; `out` may be null to only check it.
  bool readString(std::string* out) {
    skipBlanks();
    if (m_pos == m_end || *m_pos != '"') return failWith(kBadJson);
    ++m_pos;
    while (true) {
      if (m_pos == m_end) return failWith(kBadJson);
      const char c = *m_pos;
      // JSON wants control characters escaped, so a raw one ends the read. The cast matters: where
      // char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
      // characters.
      if (static_cast<unsigned char>(c) < 0x20) return failWith(kBadJson);
      if (c == '"') {
        ++m_pos;
        return true;
      }
      if (c != '\\') {
        // Copy the run of plain bytes at once.
        const char* run = m_pos;
        // `c` is already known to be plain, so the run holds at least one byte and the outer loop
        // moves on. A quote, backslash or control byte that ends the run is judged by the next
        // pass.
        while (m_pos != m_end && *m_pos != '"' && *m_pos != '\\' && static_cast<unsigned char>(*m_pos) >= 0x20) {
          ++m_pos;
        }
        if (out) out->append(run, m_pos);
        continue;
      }
      ++m_pos;
      if (!readJsonEscape(m_pos, m_end, out, LoneSurrogate::Replace)) return failWith(kBadJson);
    }
  }

  // Optional sign and decimal digits, stored as a 32-bit signed integer.
  // Magnitudes beyond the 32-bit signed range are refused.
  bool readInt(std::int32_t* out) {
    skipBlanks();
    bool negative = false;
    if (m_pos != m_end && (*m_pos == '-' || *m_pos == '+')) {
      negative = *m_pos == '-';
      ++m_pos;
    }
    // At least one digit must follow the sign, so a lone "-", a quoted number or the end of the
    // line is a wrong type here.
    if (m_pos == m_end || *m_pos < '0' || *m_pos > '9') return failWith(kWrongType);
    std::uint64_t value = 0;
    while (m_pos != m_end && *m_pos >= '0' && *m_pos <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(*m_pos - '0');
      // Tested after each digit, so value is at most 2147483647 before the next multiplication and
      // the 64-bit sum cannot overflow, however many digits come.
      if (value > 2147483647u) return failWith(kWrongType);
      ++m_pos;
    }
    // A whole number written as 1.0 or 1e3 is refused too, instead of stopping at the 1 and
    // leaving the rest to be taken for broken syntax.
    if (m_pos != m_end && (*m_pos == '.' || *m_pos == 'e' || *m_pos == 'E')) return failWith(kWrongType);
    const auto magnitude = static_cast<std::int64_t>(value);
    *out = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
  }

  bool readLiteral(std::string_view word, int codeOnMismatch) {
    // The length test comes first, so the view never reaches past m_end. Only the word itself is
    // compared: for "truex" the caller then meets the x where it wants a comma or a closing
    // bracket.
    if (static_cast<std::size_t>(m_end - m_pos) < word.size() || std::string_view(m_pos, word.size()) != word) {
      return failWith(codeOnMismatch);
    }
    m_pos += word.size();
    return true;
  }

  // Checks and skips one value at nesting depth `depth`.
  bool skipValue(int depth) {
    // Bounds the recursion, and with it the stack a deeply nested reply can use. The outer object
    // counts as depth 0, so its members start at 1 and each bracket adds one.
    if (depth >= kReplyDepthLimit) return failWith(kTooDeep);
    skipBlanks();
    if (m_pos == m_end) return failWith(kBadJson);
    const char c = *m_pos;
    if (c == '"') return readString(nullptr);
    if (c == '-' || (c >= '0' && c <= '9')) {
      while (m_pos != m_end && ((*m_pos >= '0' && *m_pos <= '9') || *m_pos == '+' || *m_pos == '-' ||
                                *m_pos == '.' || *m_pos == 'e' || *m_pos == 'E')) {
        ++m_pos;
      }
      return true;
    }
    if (c == 't') return readLiteral("true", kWrongType);
    if (c == 'f') return readLiteral("false", kWrongType);
    if (c == 'n') return readLiteral("null", kBadJson);
    if (c == '[' || c == '{') {
      const bool isObject = c == '{';
      const char close = isObject ? '}' : ']';
      ++m_pos;
      skipBlanks();
      // An empty container is settled here because the loop below demands an element on each pass.
      // That is also why "[1,]" fails: after the comma skipValue meets the bracket and reports bad
      // JSON.
      if (m_pos != m_end && *m_pos == close) {
        ++m_pos;
        return true;
      }
      while (true) {
        if (isObject) {
          if (!readString(nullptr)) return false;
          skipBlanks();
          if (m_pos == m_end || *m_pos != ':') return failWith(kBadJson);
          ++m_pos;
        }
        if (!skipValue(depth + 1)) return false;
        skipBlanks();
        if (m_pos == m_end) return failWith(kBadJson);
        if (*m_pos == ',') {
          ++m_pos;
          continue;
        }
        if (*m_pos == close) {
          ++m_pos;
          return true;
        }
        return failWith(kBadJson);
      }
    }
    return failWith(kBadJson);
  }

 private:
  const char* m_pos;
  const char* m_end;
};

// Maps a key to the string member that receives it. Null means the key is not a text field:
// decodeObject treats the ok and proto keys itself and skips what is left.
std::string* textField(HelperReply& r, std::string_view key) {
  if (key == kKeyStatus) return &r.status;
  if (key == kKeyData) return &r.data;
  if (key == kKeyError) return &r.error;
  if (key == kKeyCode) return &r.code;
  if (key == kKeyHelper) return &r.helper;
  if (key == kKeyPhase) return &r.phase;
  if (key == kKeyLastExit) return &r.lastExit;
  if (key == kKeyLastExitMsg) return &r.lastExitMsg;
  if (key == kKeyForeignTunnels) return &r.foreignTunnels;
  return nullptr;
}

int decodeObject(ReplyReader& in, HelperReply& collected) {
  in.skipBlanks();
  if (in.atEnd() || in.peek() != '{') return 4;
  in.advance();
  in.skipBlanks();
  if (!in.atEnd() && in.peek() == '}') {
    in.advance();
  } else {
    std::string key;
    while (true) {
      // readString appends, so the reused key must be emptied for each member.
      key.clear();
      if (!in.readString(&key)) return in.error;
      in.skipBlanks();
      if (in.atEnd() || in.peek() != ':') return kBadJson;
      in.advance();
      in.skipBlanks();
      const bool isNull = !in.atEnd() && in.peek() == 'n';
      std::string* text = textField(collected, key);
      if (text || key == kKeyOk || key == kKeyProto) {
        // A null leaves the field as it stands: its default, or the value an earlier member with
        // the same key gave it. Other repeated values overwrite, so the last one wins.
        if (isNull) {
          if (!in.readLiteral("null", kBadJson)) return in.error;
        } else if (key == kKeyOk) {
          if (!in.atEnd() && in.peek() == 't') {
            if (!in.readLiteral("true", kWrongType)) return in.error;
            collected.ok = true;
          } else if (!in.atEnd() && in.peek() == 'f') {
            if (!in.readLiteral("false", kWrongType)) return in.error;
            collected.ok = false;
          } else {
            return kWrongType;
          }
        } else if (key == kKeyProto) {
          if (!in.readInt(&collected.proto)) return in.error;
        } else {
          if (in.atEnd() || in.peek() != '"') return kWrongType;
          // Read into a fresh string and then moved, since appending straight to the field would
          // join the values of a repeated key.
          std::string value;
          if (!in.readString(&value)) return in.error;
          *text = std::move(value);
        }
      } else if (!in.skipValue(1)) {
        return in.error;
      }
      in.skipBlanks();
      if (in.atEnd()) return kBadJson;
      if (in.peek() == ',') {
        in.advance();
        continue;
      }
      if (in.peek() == '}') {
        in.advance();
        break;
      }
      return kBadJson;
    }
  }
  in.skipBlanks();
  // Only blanks may follow the closing brace; "{} x" ends with 7, trailing data.
  return in.atEnd() ? kOk : 7;
}

}  // namespace

std::string_view DecodeStatusText(int code) {
  switch (code) {
    case 0: return "没问题";
    case 1: return "小助手回了个空回复";
    case 2: return "小助手的回复超过 8 MiB";
    case 3: return "小助手的回复不是合法 JSON";
    case 4: return "小助手的回复不是一个 JSON 对象";
    case 5: return "小助手的回复里有字段类型不对";
    case 6: return "小助手的回复嵌套太深";
    case 7: return "小助手的回复后面还跟着多余内容";
    default: return "未知的解码错误";
  }
}

DecodeStatus DecodeResponse(std::string_view line, HelperReply* reply, std::string* error) {
  int code;
  HelperReply collected;
  // The limit applies to the line as received, before blanks are trimmed.
  if (line.size() > kMaxReplyLineBytes) {
    code = 2;
  } else {
    std::size_t b = 0;
    std::size_t e = line.size();
    while (b < e && isLineBlank(static_cast<unsigned char>(line[b]))) ++b;
    while (e > b && isLineBlank(static_cast<unsigned char>(line[e - 1]))) --e;
    if (b == e) {
      code = 1;
    } else {
      ReplyReader in(line.data() + b, line.data() + e);
      code = decodeObject(in, collected);
    }
  }
  if (code != kOk) {
    if (error) error->assign(DecodeStatusText(code));
    return static_cast<DecodeStatus>(code);
  }
  if (reply) *reply = std::move(collected);
  if (error) error->clear();
  return DecodeStatus::Ok;
}

}  // namespace vantor::helper
