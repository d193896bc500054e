/*
 * Turns JSON text into trees of bounded depth. readJson scans the brackets first and parses only
 * text that passes, while readJsonDroppingDeepValues parses at once, skips containers that open
 * too deep and then removes the top-level members that held them. Malformed text gives an empty
 * result in both, not an exception.
 */
#include "core/model/json_reader.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace vantor {

bool jsonNestingWithin(std::string_view utf8, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // Stays at zero on a stray closing bracket; a negative depth would let later text nest
        // past the limit. Mismatched brackets are left to the parser to reject.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

std::optional<nlohmann::ordered_json> readJson(std::string_view utf8, std::string* error) {
  if (!jsonNestingWithin(utf8)) {
    if (error) *error = "nested deeper than " + std::to_string(kMaxJsonNesting) + " levels";
    return std::nullopt;
  }
  try {
    return nlohmann::ordered_json::parse(utf8.begin(), utf8.end());
  } catch (const nlohmann::ordered_json::parse_error& e) {
    if (error) {
      // The reader's message without its quote of the input, which may hold secrets.
      std::string message = e.what();
      if (const auto quote = message.find("; last read: "); quote != std::string::npos) message.resize(quote);
      *error = message + " (offset " + std::to_string(e.byte) + ")";
    }
  } catch (const nlohmann::ordered_json::exception& e) {
    if (error) *error = e.what();
  }
  return std::nullopt;
}

std::optional<nlohmann::ordered_json> readJson(const QByteArray& utf8, std::string* error) {
  return readJson(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), error);
}

std::optional<nlohmann::ordered_json> readJsonDroppingDeepValues(std::string_view utf8) {
  using Json = nlohmann::ordered_json;
  // The reader keeps its own stack of open values and never builds what the
  // callback skips, so no tree deeper than the limit exists at any time.
  std::string member;
  std::vector<std::string> tooDeep;
  const Json::parser_callback_t shallow = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) member = parsed.get<std::string>();
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    // depth counts the containers already open: at 511 the one opening is level 512 and is kept,
    // at 512 it would be level 513 and is skipped.
    if (!opens || depth < kMaxJsonNesting) return true;
    tooDeep.push_back(member);
    return false;
  };
  Json value = Json::parse(utf8.begin(), utf8.end(), shallow, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  if (value.is_object()) {
    // The whole member goes, not just its deep part. A key may be recorded several times; erasing
    // an absent one does nothing.
    for (const std::string& key : tooDeep) value.erase(key);
  }
  return value;
}

}  // namespace vantor
