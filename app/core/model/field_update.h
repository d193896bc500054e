#pragma once

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

namespace vantor {

// One parameter of a copy-with for a field that can be cleared: absent keeps
// the old value, a value sets it, an explicit none clears it.
//   source.copyWith({.customName = u"Work"_s})        // set
//   source.copyWith({.customName = std::nullopt})     // clear
//   source.copyWith({})                               // keep
template <typename T>
class FieldUpdate {
 public:
  FieldUpdate() = default;
  FieldUpdate(std::nullopt_t) : m_kind(Kind::clear) {}
  FieldUpdate(std::optional<T> value)
      : m_kind(value ? Kind::set : Kind::clear), m_value(std::move(value)) {}
  template <typename U>
    requires(std::constructible_from<T, U&&> && !std::same_as<std::remove_cvref_t<U>, std::nullopt_t> &&
             !std::same_as<std::remove_cvref_t<U>, std::optional<T>> &&
             !std::same_as<std::remove_cvref_t<U>, FieldUpdate>)
  FieldUpdate(U&& value) : m_kind(Kind::set), m_value(T(std::forward<U>(value))) {}

  static FieldUpdate keep() { return {}; }
  static FieldUpdate clear() { return FieldUpdate(std::nullopt); }

  bool isKeep() const { return m_kind == Kind::keep; }
  bool isClear() const { return m_kind == Kind::clear; }
  bool isSet() const { return m_kind == Kind::set; }

  std::optional<T> applyTo(const std::optional<T>& old) const {
    switch (m_kind) {
      case Kind::keep:
        return old;
      case Kind::clear:
        return std::nullopt;
      case Kind::set:
        break;
    }
    return m_value;
  }

 private:
  enum class Kind { keep, set, clear };
  Kind m_kind = Kind::keep;
  std::optional<T> m_value;
};

}  // namespace vantor
