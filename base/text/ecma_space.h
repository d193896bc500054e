#pragma once

#include <QStringView>

namespace vantor {

// The ECMAScript "\s" set written out for QRegularExpression, whose own \s
// and \v differ from it: 0009-000D, 0020, 00A0, 1680, 2000-200A, 2028, 2029,
// 202F, 205F, 3000, FEFF. Use it inside a pattern in place of "\s".
inline constexpr QStringView kEcmaSpaceClass =
    u"[\\x{09}-\\x{0d}\\x{20}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}]";

}  // namespace vantor
