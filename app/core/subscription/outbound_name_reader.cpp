#include "core/subscription/outbound_name_reader.h"

#include <nlohmann/json.hpp>

#include "core/model/apple_text.h"
#include "core/model/json_reader.h"

namespace vantor {
namespace {

using Json = nlohmann::ordered_json;

// Events of the reader: depth 1 is the array, 2 an outbound object; only
// the outbounds' own "name" and "tag" members are kept.
class IdentifierEvents final : public nlohmann::json_sax<Json> {
 public:
  explicit IdentifierEvents(QStringList* out) : m_out(out) {}

  bool null() override { return scalar(nullptr); }
  bool boolean(bool) override { return scalar(nullptr); }
  bool number_integer(number_integer_t) override { return scalar(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
  bool string(string_t& text) override { return scalar(&text); }
  bool binary(binary_t&) override { return scalar(nullptr); }

  bool start_object(std::size_t) override {
    // The root must be an array.
    if (m_depth == 0) return false;
    open();
    if (m_depth == 2) {
      m_name.reset();
      m_tag.reset();
    }
    return true;
  }
  bool start_array(std::size_t) override {
    // The elements must be objects.
    if (m_depth == 1) return false;
    open();
    return true;
  }
  bool key(string_t& key) override {
    if (m_depth == 2) m_member = key == "name" ? Member::name : key == "tag" ? Member::tag : Member::other;
    return true;
  }
  bool end_object() override {
    if (m_depth == 2) m_out->append(identifier());
    --m_depth;
    return true;
  }
  bool end_array() override {
    --m_depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Member { other, name, tag };

  void open() {
    // A member whose value is an array or object has no text.
    if (m_depth == 2) take(nullptr);
    ++m_depth;
  }
  bool scalar(const string_t* text) {
    // A scalar root or element is not an array of objects.
    if (m_depth <= 1) return false;
    if (m_depth == 2) take(text);
    return true;
  }
  void take(const string_t* text) {
    std::optional<QString>* slot = m_member == Member::name ? &m_name : m_member == Member::tag ? &m_tag : nullptr;
    m_member = Member::other;
    if (!slot) return;
    if (text) {
      *slot = QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()));
    } else {
      slot->reset();
    }
  }
  QString identifier() const {
    for (const std::optional<QString>* v : {&m_name, &m_tag}) {
      if (*v && !AppleText::trimWhitespacesAndNewlines(**v).isEmpty()) return **v;
    }
    return {};
  }

  QStringList* m_out;
  int m_depth = 0;
  Member m_member = Member::other;
  std::optional<QString> m_name;
  std::optional<QString> m_tag;
};

}  // namespace

std::optional<QStringList> OutboundNameReader::identifiers(std::string_view utf8) {
  if (!jsonNestingWithin(utf8)) return std::nullopt;
  QStringList names;
  IdentifierEvents events(&names);
  const bool ok = Json::sax_parse(utf8.begin(), utf8.end(), &events, nlohmann::detail::input_format_t::json, true);
  if (!ok) return std::nullopt;
  return names;
}

}  // namespace vantor
