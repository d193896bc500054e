#pragma once

#include <QString>

#include <cstddef>

namespace vantor {

// A QString over a string literal: no copy and no allocation.
template <std::size_t N>
inline QString constText(const char16_t (&text)[N]) {
  return QString::fromRawData(reinterpret_cast<const QChar*>(text), static_cast<qsizetype>(N - 1));
}

}  // namespace vantor
