#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/enum_text.h"

namespace vantor {

// The interface language choice: follow the system, or one of ten languages.
enum class AppLanguage {
  system,
  simplifiedChinese,
  traditionalChinese,
  english,
  japanese,
  korean,
  german,
  spanish,
  french,
  brazilianPortuguese,
  russian,
};

template <>
struct EnumNames<AppLanguage> {
  static constexpr std::string_view type = "AppLanguage";
  static constexpr std::array<std::string_view, 11> names{
      "system", "simplifiedChinese", "traditionalChinese", "english", "japanese",           "korean",
      "german", "spanish",           "french",             "brazilianPortuguese", "russian"};
};

// One preferred locale of the platform: a language code with optional script
// and region codes, in any case ("zh", "Hant", "hk").
struct LocaleDescription {
  QString language{};
  std::optional<QString> script{};
  std::optional<QString> region{};

  bool operator==(const LocaleDescription&) const = default;
};

// "system", "zh-Hans", "zh-Hant", "en", "ja", "ko", "de", "es", "fr", "pt-BR", "ru".
QString appLanguageCode(AppLanguage language);
// The language's name in itself ("简体中文"); none for system.
std::optional<QString> appLanguageOwnName(AppLanguage language);
// The value whose code equals the text exactly; system for none or any other text.
AppLanguage appLanguageFromCode(const std::optional<QString>& code);
// The language to use while the choice is system; only the first locale
// counts, and no match (or no locale) gives simplifiedChinese.
AppLanguage resolveSystemLanguage(const QList<LocaleDescription>& locales);

}  // namespace vantor
