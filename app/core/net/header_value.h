#pragma once

#include <QString>

namespace vantor {

// A header value read byte for byte as Latin-1: when it holds bytes above 127
// (and nothing above 255) that form valid UTF-8, the UTF-8 text; otherwise
// the value unchanged.
QString decodeHeaderValue(const QString& value);

}  // namespace vantor
