/*
 * Checks the validators for subscription links and for the values of user rules. Both return the
 * cleaned-up value on success and throw VantorValidationException with a message for the user on
 * failure. validationProblemOf turns that exception into a string, so refused input can be
 * compared as plainly as accepted input. The rule cases are a table run through one parameterised
 * test.
 */
#include <gtest/gtest.h>

#include "models/input_validation.h"
#include "models/vantor_validation_exception.h"
#include "support/qt_printers.h"

namespace vantor {
namespace {

const QString kInvalidLink = QStringLiteral("请输入有效的 HTTP 或 HTTPS 订阅链接");

// Returns the message of the validation exception, or a marker that matches none of the expected
// messages when the call accepts its input. Other exception types pass through and fail the test.
QString validationProblemOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const VantorValidationException& e) {
    return e.message();
  }
  return QStringLiteral("<no problem>");
}

TEST(ValidateSubscriptionUrl, RefusesWhatIsNotAnHttpLink) {
  // Different faults share one message: no text, another scheme, a user name and password in the
  // link, and a missing scheme.
  for (const QString& text : {QString(), QStringLiteral("ftp://example.com/s"),
                              QStringLiteral("https://user:pw@example.com/s"), QStringLiteral("example.com")}) {
    EXPECT_EQ(validationProblemOf([&] { validateSubscriptionUrl(text); }), kInvalidLink) << text.toStdString();
  }
}

TEST(ValidateSubscriptionUrl, GivesTheTrimmedLink) {
  EXPECT_EQ(validateSubscriptionUrl(QStringLiteral("  https://example.com/s  ")), QStringLiteral("https://example.com/s"));
}

struct RuleCase {
  UserRuleType type;
  const char* text;
  // Changes the advice for a program name typed as a website: true suggests switching the rule
  // type, false says this device cannot route by program.
  bool processRules;
  const char* expected;  // the problem, or the normalised value when `ok`
  bool ok;
};

class ValidateRuleValue : public testing::TestWithParam<RuleCase> {};

// The cases fix the order in which a refusal gets its text. A specific reason comes first, and the
// general hint for the rule type is used only when there is none. A value accepted by mistake also
// fails here, because the marker from validationProblemOf then differs from the expected message.
TEST_P(ValidateRuleValue, AsksTheBookThenTheEditorThenFallsBackToTheHint) {
  const RuleCase& c = GetParam();
  const QString text = QString::fromUtf8(c.text);
  if (c.ok) {
    EXPECT_EQ(validateRuleValue(c.type, text, c.processRules), QString::fromUtf8(c.expected));
  } else {
    EXPECT_EQ(validationProblemOf([&] { validateRuleValue(c.type, text, c.processRules); }), QString::fromUtf8(c.expected));
  }
}

// The port 70000 is above 65535 and gets the hint for ports, and a full path is refused where a
// bare program name is wanted. Accepted values come back normalised: the padded Example.COM loses
// its spaces and capitals. A new rule type needs its hint added here.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateRuleValue,
    testing::Values(
        RuleCase{UserRuleType::ipCidr, "not a range", true, "请输入 IP 段，例如 203.0.113.0/24 或 2001:db8::/32", false},
        RuleCase{UserRuleType::dstPort, "70000", true, "请输入 1–65535 之间的端口，例如 443 或 8000-9000，多个用 / 隔开", false},
        RuleCase{UserRuleType::processName, "C:\\apps\\chrome.exe", true,
                 "请输入程序名，例如 chrome.exe，不要带路径或逗号，括号要成对", false},
        RuleCase{UserRuleType::domainKeyword, "关键词", true, "请输入关键词，只能用英文字母、数字、点和连字符", false},
        RuleCase{UserRuleType::domainSuffix, "", true, "请输入网站域名，例如 example.com 或 *.example.com", false},
        RuleCase{UserRuleType::domain, "", true, "请输入完整域名，例如 www.example.com", false},
        // The book's own text wins over the hint.
        RuleCase{UserRuleType::ipCidr, "192.168.1.0/24", true, "局域网地址一律直连，这条规则不会生效", false},
        // Normalises as a domain, refused by the editor check.
        RuleCase{UserRuleType::domainSuffix, "chrome.exe", true, "这是程序名，请把规则类型改成「程序名」", false},
        RuleCase{UserRuleType::domainSuffix, "chrome.exe", false, "这是电脑程序的名字，不是网站；这台设备不能按程序分流", false},
        RuleCase{UserRuleType::domainSuffix, "  Example.COM ", true, "example.com", true},
        RuleCase{UserRuleType::dstPort, "443", true, "443", true}));

}  // namespace
}  // namespace vantor
