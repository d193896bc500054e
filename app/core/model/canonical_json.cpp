#include "core/model/canonical_json.h"
#include "base/text/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace vantor {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`; malformed input yields U+FFFD and consumes one byte.
char32_t decodeUtf8(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  char32_t cp = kReplacement;
  const std::size_t len = utf8SequenceLength(p + i, p + s.size(), &cp);
  i += len == 0 ? 1 : len;
  return len == 0 ? kReplacement : cp;
}

// Rank of a code point in UTF-16 code-unit order: supplementary characters
// (high surrogates D800..DBFF) sort between U+D7FF and U+E000.
std::uint64_t utf16Rank(char32_t cp) {
  if (cp >= 0xE000 && cp <= 0xFFFF) return 0x200000ULL + cp;
  return cp;
}

bool isUtf8Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }


using Json = nlohmann::ordered_json;

void encodeScalar(std::string& out, const Json& v) {
  using Type = Json::value_t;
  switch (v.type()) {
    case Type::string:
      appendJsonString(out, v.get_ref<const std::string&>());
      return;
    case Type::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Type::number_integer: {
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
      out.append(buf, end);
      return;
    }
    case Type::number_unsigned: {
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
      out.append(buf, end);
      return;
    }
    case Type::number_float:
      out += v.dump();
      return;
    case Type::object:
    case Type::array:
    case Type::binary:
    case Type::discarded:
    case Type::null:
      out += "null";
      return;
  }
}

// One open array or object: an object's members in output order, an array's
// elements where they stand, and how many are written.
struct Frame {
  std::vector<std::pair<const std::string*, const Json*>> members;
  const Json::array_t* elements = nullptr;
  std::size_t size = 0;
  std::size_t next = 0;
};

void openFrame(std::string& out, const Json& v, Frame& frame) {
  frame.next = 0;
  frame.members.clear();  // keeps its room for the next object at this depth
  if (v.is_object()) {
    const auto& object = v.get_ref<const Json::object_t&>();
    frame.elements = nullptr;
    frame.size = object.size();
    for (const auto& member : object) frame.members.emplace_back(&member.first, &member.second);
    const auto less = [](const auto& a, const auto& b) { return utf16KeyLess(*a.first, *b.first); };
    if (!std::is_sorted(frame.members.begin(), frame.members.end(), less)) {
      std::sort(frame.members.begin(), frame.members.end(), less);
    }
    out.push_back('{');
  } else {
    frame.elements = &v.get_ref<const Json::array_t&>();
    frame.size = frame.elements->size();
    out.push_back('[');
  }
}

// Iterative, so a tree of any depth is written without growing the call stack.
// Frames are kept for reuse as the walk goes up and down.
void encode(std::string& out, const Json& root) {
  if (!root.is_structured()) {
    encodeScalar(out, root);
    return;
  }
  std::vector<Frame> stack(1);
  std::size_t depth = 1;
  openFrame(out, root, stack[0]);
  while (depth > 0) {
    Frame& top = stack[depth - 1];
    if (top.next == top.size) {
      out.push_back(top.elements ? ']' : '}');
      --depth;
      continue;
    }
    const Json* value = nullptr;
    if (top.next > 0) out.push_back(',');
    if (top.elements) {
      value = &(*top.elements)[top.next];
    } else {
      appendJsonString(out, *top.members[top.next].first);
      out.push_back(':');
      value = top.members[top.next].second;
    }
    ++top.next;
    if (value->is_structured()) {
      if (stack.size() == depth) stack.emplace_back();  // invalidates `top`
      openFrame(out, *value, stack[depth]);
      ++depth;
    } else {
      encodeScalar(out, *value);
    }
  }
}

}  // namespace

bool utf16KeyLess(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() < b.size();
  // Back up to the start of the code point holding the first difference.
  while (i > 0 && isUtf8Continuation(static_cast<unsigned char>(a[i]))) --i;
  std::size_t ia = i, ib = i;
  while (ia < a.size() && ib < b.size()) {
    const char32_t ca = decodeUtf8(a, ia);
    const char32_t cb = decodeUtf8(b, ib);
    if (ca != cb) return utf16Rank(ca) < utf16Rank(cb);
  }
  return ia >= a.size() && ib < b.size();
}

void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the bytes not yet written, all of them as is
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t start = i;
      const char32_t cp = decodeUtf8(s, i);
      if (cp != kReplacement || i != start + 1) continue;  // well-formed: stays in the run
      out.append(s.data() + run, start - run);
      appendUtf8(out, kReplacement);
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    ++i;
    run = i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

std::string canonicalJsonEncode(const nlohmann::ordered_json& value) {
  std::string out;
  encode(out, value);
  return out;
}

}  // namespace vantor
