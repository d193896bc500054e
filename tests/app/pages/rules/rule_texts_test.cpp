/*
 * Checks which rule types a platform offers, how a rule's type, field, hint and row value read in
 * English, and which values validation refuses. The type lists feed the picker, and a rule's type
 * then decides its labels and how its value is judged. Most cases use Windows, with Android as the
 * platform that has no process rules.
 */
#include <gtest/gtest.h>

#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "models/input_validation.h"
#include "models/vantor_validation_exception.h"
#include "pages/rules/rule_texts.h"
#include "support/qt_printers.h"

namespace vantor {
namespace {

const AppLocalizations& en() { return VantorL10n::l10n(UiLocale(QStringLiteral("en"))); }

TEST(RuleTypes, WindowsOffersProcessNamesLastAndPortsAsAdvanced) {
  const RuleTypeChoices windows = availableRuleTypes(VantorPlatform::windows);
  // List equality includes the order, so this also pins process names to the end.
  EXPECT_EQ(windows.basic, (QList<UserRuleType>{UserRuleType::domainSuffix, UserRuleType::domain,
                                                UserRuleType::domainKeyword, UserRuleType::ipCidr,
                                                UserRuleType::processName}));
  EXPECT_EQ(windows.advanced, QList<UserRuleType>{UserRuleType::dstPort});
  EXPECT_TRUE(windows.processRulesAllowed());
  const RuleTypeChoices phone = availableRuleTypes(VantorPlatform::android);
  EXPECT_FALSE(phone.processRulesAllowed());
  // A stored process rule stays selectable where process rules are not offered.
  EXPECT_EQ(pickerBasicTypes(phone, UserRuleType::processName).last(), UserRuleType::processName);
  // A port rule is an advanced type, so having it selected adds nothing to the basic list.
  EXPECT_EQ(pickerBasicTypes(phone, UserRuleType::dstPort), phone.basic);
}

TEST(RuleTypes, LabelsAndHints) {
  struct Case {
    UserRuleType type;
    QString name;
    QString field;
    QString hint;
  };
  // The domain suffix is the one type whose field label differs from its type label; the other
  // five use the same text for both.
  const Case cases[] = {
      {UserRuleType::domainSuffix, en().ruleTypeDomainSuffix(), en().ruleDomain(), "example.com"},
      {UserRuleType::domain, en().ruleTypeDomain(), en().ruleTypeDomain(), "www.example.com"},
      {UserRuleType::domainKeyword, en().ruleTypeKeyword(), en().ruleTypeKeyword(), "google"},
      {UserRuleType::ipCidr, en().ruleTypeIpCidr(), en().ruleTypeIpCidr(), "203.0.113.0/24"},
      {UserRuleType::dstPort, en().ruleTypePort(), en().ruleTypePort(), "80/443"},
      {UserRuleType::processName, en().ruleTypeProcess(), en().ruleTypeProcess(), "chrome.exe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ruleTypeLabel(en(), c.type), c.name);
    EXPECT_EQ(ruleFieldLabel(en(), c.type), c.field);
    EXPECT_EQ(ruleFieldHint(c.type, VantorPlatform::windows), c.hint);
  }
}

TEST(RuleRows, WebsiteRulesShowTheActionAlone) {
  ui::SiteRule site{QStringLiteral("r1"), QStringLiteral("example.com"), ui::RuleAction::direct,
                    UserRuleType::domainSuffix};
  // A domain suffix is the plain website case and needs no type in its row, while the keyword rule
  // below puts its type before the action.
  EXPECT_EQ(ruleRowValue(en(), site), en().ruleDirect());
  ui::SiteRule keyword{QStringLiteral("r2"), QStringLiteral("google"), ui::RuleAction::reject,
                       UserRuleType::domainKeyword};
  EXPECT_EQ(ruleRowValue(en(), keyword), en().ruleTypeKeyword() + " · " + en().ruleReject());
}

TEST(RuleValues, ProgramNamesAreRefusedAsWebsites) {
  // The name looks like a domain, so the refusal has to cover all three website types.
  for (UserRuleType type : {UserRuleType::domainSuffix, UserRuleType::domain, UserRuleType::domainKeyword}) {
    EXPECT_THROW(validateRuleValue(type, QStringLiteral("chrome.exe"), true), VantorValidationException);
  }
  // The same text passes as a process name and comes back unchanged, so the type decides, not the
  // text alone.
  EXPECT_EQ(validateRuleValue(UserRuleType::processName, QStringLiteral("chrome.exe"), true), "chrome.exe");
}

}  // namespace
}  // namespace vantor
