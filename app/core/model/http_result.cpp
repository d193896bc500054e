/*
 * Looks up a response header by its lower-cased name.
 */
#include "core/model/http_result.h"

namespace vantor {

std::optional<QString> HttpResult::header(const QString& name) const {
  const auto it = headers.constFind(name.toLower());
  if (it == headers.constEnd()) return std::nullopt;
  // Scans from the newest value back: for "a", "b", "" it returns "b".
  for (auto v = it->crbegin(); v != it->crend(); ++v) {
    if (!v->isEmpty()) return *v;
  }
  return std::nullopt;
}

}  // namespace vantor
