#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace vantor {

// Which region codes have a flag picture shipped with the application; any
// other code is shown with a globe. Stateless.
class FlagAssets final {
 public:
  FlagAssets() = delete;

  // The lower-case codes of the region table.
  static const QSet<QString>& codes();
  // False for no code; otherwise whether the lower-cased code has a picture.
  static bool has(const std::optional<QString>& code);
  // "assets/flags/<code>.svg" for a code that has a picture, else none.
  static std::optional<QString> assetPath(const std::optional<QString>& code);
};

}  // namespace vantor
