#pragma once

#include <QString>
#include <QUrl>

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

#include "core/model/enum_text.h"
#include "core/model/http_headers.h"

namespace vantor {

enum class HttpMethod { get, head };

template <>
struct EnumNames<HttpMethod> {
  static constexpr std::string_view type = "HttpMethod";
  static constexpr std::array<std::string_view, 2> names{"get", "head"};
};

// One HTTP request.
struct HttpRequestSpec {
  HttpMethod method = HttpMethod::get;
  QUrl uri{};  // absolute
  HttpHeaders headers{};  // sent in this order
  std::chrono::milliseconds connectTimeout{};
  // Limit for the response to arrive and for each pause between body chunks.
  std::chrono::milliseconds responseTimeout{};
  // Limit for the whole exchange, redirects included.
  std::optional<std::chrono::milliseconds> totalDeadline{};
  // Body cap: a longer body is cut after maxBytes + 1 bytes and marked truncated.
  std::optional<qint64> maxBytes{};

  bool operator==(const HttpRequestSpec&) const = default;
};

}  // namespace vantor
