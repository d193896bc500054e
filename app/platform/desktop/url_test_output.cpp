/*
 * Turns the lines a kernel prints during a URL test into delays and reasons per node, a closing
 * summary and a short diagnostic tail. readLine handles standard output and tests for the closing
 * line first; another line is stored when it carries both a node and a usable delay.
 * readStderrLine keeps two lists in step: the raw lines, and the display lines masked with their
 * help.
 */
#include "platform/desktop/url_test_output.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>

#include "core/model/apple_text.h"
#include "core/model/json_reader.h"
#include "platform/desktop/kernel_output_text.h"

namespace vantor {

namespace {

using Json = nlohmann::ordered_json;

constexpr qsizetype kStderrLineCap = 400;
// Counted in UTF-16 units, as QString::right counts them.
constexpr qsizetype kStderrContextUnits = 4096;

// A JSON number as the nearest integer (halves away from zero), when it is
// one that fits.
std::optional<qint64> roundedNumber(const Json& value, qint64 min, qint64 max) {
  // is_number_integer is also true for unsigned values, so those are split off first: one above
  // the signed range would turn negative if read as int64. They skip the `min` test, which holds
  // because the callers pass a negative `min`.
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(max)) return std::nullopt;
      return static_cast<qint64>(u);
    }
    const auto i = value.get<std::int64_t>();
    if (i < min || i > max) return std::nullopt;
    return i;
  }
  if (!value.is_number_float()) return std::nullopt;
  const double d = value.get<double>();
  // The range is tested before rounding, so with INT_MAX as `max` 2147483647.2 is refused, while
  // 12.5 passes and becomes 13.
  if (!std::isfinite(d) || d < static_cast<double>(min) || d > static_cast<double>(max)) return std::nullopt;
  return static_cast<qint64>(std::llround(d));
}

// A JSON number cut towards zero, when it fits.
std::optional<qint64> truncatedNumber(const Json& value) {
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The bound lies just under 2^63 (about 9.223e18), so the cast below cannot overflow.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<qint64>(std::trunc(d));
  }
  return roundedNumber(value, LLONG_MIN, LLONG_MAX);
}

}  // namespace

void UrlTestOutput::readLine(const QString& line) {
  const QString text = AppleText::trimWhitespacesAndNewlines(line);
  if (text.isEmpty()) return;
  const auto parsed = readJson(text.toUtf8());
  // Only text that does not parse is counted; valid JSON that is no object, such as `42`, is
  // dropped uncounted.
  if (!parsed) {
    ++m_nonJsonLines;
    return;
  }
  const Json& j = *parsed;
  if (!j.is_object()) return;

  // A "done" that is false or not a boolean does not close the test; the line is then read as a
  // node's result.
  if (const auto done = j.find("done"); done != j.end() && done->is_boolean() && done->get<bool>()) {
    m_sawDoneLine = true;
    const auto total = j.find("total");
    m_total = total != j.end() ? truncatedNumber(*total) : std::nullopt;
    const auto timeout = j.find("timeout");
    m_kernelTimeout = timeout != j.end() && timeout->is_boolean() && timeout->get<bool>();
    return;
  }

  const auto node = j.find("node");
  if (node == j.end() || !node->is_string() || node->get_ref<const std::string&>().empty()) return;
  const auto delay = j.find("delay");
  if (delay == j.end()) return;
  const std::optional<qint64> ms = roundedNumber(*delay, INT_MIN, INT_MAX);
  if (!ms) return;
  const QString tag = QString::fromStdString(node->get<std::string>());
  m_results.set(tag, static_cast<int>(*ms));
  if (const auto reason = j.find("reason");
      reason != j.end() && reason->is_string() && !reason->get_ref<const std::string&>().empty()) {
    m_reasons.set(tag, QString::fromStdString(reason->get<std::string>()));
  }
}

void UrlTestOutput::readStderrLine(const QString& line) {
  // Copied before the append, so the masking sees the lines above this one and not the line
  // itself.
  const QStringList before = m_stderrContext;
  // A key and its separator end a line: the end of a long one is enough.
  m_stderrContext.append(line.right(kStderrContextUnits));
  while (m_stderrContext.size() > kStderrTailLines) m_stderrContext.removeFirst();
  if (AppleText::trimWhitespacesAndNewlines(line).isEmpty()) return;
  m_stderrTail.append(kernelLineForDisplay(before, line, kStderrLineCap));
  while (m_stderrTail.size() > kStderrTailLines) m_stderrTail.removeFirst();
}

}  // namespace vantor
