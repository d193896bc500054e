#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

// A string value as it stands in canonical JSON text.
struct CanonicalString {
  std::string_view raw{};  // the bytes between the quotes
  bool escaped = false;    // `raw` holds escape sequences

  // The string's own UTF-8 bytes.
  std::string decoded() const;
};

// An outbound array whose text is exactly what canonicalJsonEncode gives for
// it, read in one pass without building a tree. Its elements can be copied
// into a larger canonical document as they stand; text it did not rewrite
// itself must outlive it.
class CanonicalOutboundArray final {
 public:
  // Deeper values are not followed: such text is left to the tree reader.
  static constexpr int kMaxDepth = 64;

  // Where the "name" and "tag" members stand in an element's text, whatever
  // their values: from the key's opening quote to just past the value (both
  // 0 when absent). `nameSlot`: where a "name" member would go.
  struct MemberSlots {
    std::uint32_t nameBegin = 0;
    std::uint32_t nameEnd = 0;
    std::uint32_t tagBegin = 0;
    std::uint32_t tagEnd = 0;
    std::uint32_t nameSlot = 0;
  };

  struct Element {
    std::string_view text{};  // "{...}"
    // The members of these names when their values are strings.
    std::optional<CanonicalString> type{};
    std::optional<CanonicalString> name{};
    std::optional<CanonicalString> tag{};
    MemberSlots members{};
  };

  // None unless `utf8` is a non-empty array of objects in canonical form
  // (compact, keys ascending and unique, minimal escapes, valid UTF-8,
  // numbers as the encoder writes them).
  static std::optional<CanonicalOutboundArray> read(std::string_view utf8);
  // read over several arrays in turn, their elements as one list: none
  // unless every one of them is canonical.
  static std::optional<CanonicalOutboundArray> readAll(const std::vector<std::string_view>& arrays);
  // read, or else the array rewritten in canonical form first (into a buffer
  // the result keeps); none when the text is not a plain JSON array of
  // objects: unusual text is left to the tree reader.
  static std::optional<CanonicalOutboundArray> fromText(std::string_view utf8);
  // The text canonicalJsonEncode gives for the value of `json`, made without
  // a tree; none where the text is not plain JSON (then the tree decides).
  static std::optional<std::string> canonicalText(std::string_view json);

  const std::vector<Element>& elements() const { return m_elements; }

  // Appends element `index` without its "tag" member and with "name" set to
  // `name` (UTF-8), in canonical form.
  void appendRenamed(std::string& out, std::size_t index, std::string_view name) const;
  // The same for an element's text and its members, with `quotedName` already
  // written as a JSON string (quotes included).
  static void appendRenamed(std::string& out, std::string_view element, const MemberSlots& members,
                            std::string_view quotedName);

 private:
  friend class CanonicalOutboundReader;

  std::vector<Element> m_elements;
  std::shared_ptr<const std::string> m_owned;  // the text, when it had to be rewritten
};

}  // namespace vantor
