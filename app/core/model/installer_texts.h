#pragma once

#include <QString>

namespace vantor {

// What the update installer is told in the interface language.
struct InstallerTexts {
  QString language = QStringLiteral("zh-Hans");  // an AppLanguage code: "zh-Hans", "en", "pt-BR", …
  QString adminPrompt{};  // the administrator prompt of the macOS swap

  bool operator==(const InstallerTexts&) const = default;
  // "InstallerTexts(<language>)"; never the prompt.
  QString toString() const;
};

}  // namespace vantor
