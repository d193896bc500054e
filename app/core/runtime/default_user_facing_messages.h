#pragma once

#include <QString>
#include <QStringView>

#include "core/contracts/user_facing_messages.h"
#include "core/model/vantor_failure.h"

namespace vantor {

// The documentation domain that rule-value prompts use as their example
// ("请输入网站域名，例如 example.com 或 *.example.com"); the rule book and the
// core-message table must name the same one.
inline constexpr QStringView kRuleExampleDomain = u"example.com";

class DefaultUserFacingMessages final : public UserFacingMessages {
 public:
  QString describe(const VantorFailure& failure) const override;
  QString error(const QString& raw) const override;

  // The fixed user text of a code; every code has one.
  static QString defaultMessage(FailureCode code);
  // True when the text holds a code point from U+4E00 to U+9FFF.
  static bool containsChinese(const QString& text);
};

}  // namespace vantor
