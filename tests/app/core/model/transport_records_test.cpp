/*
 * Checks the value types that carry HTTP results, transport and subscription failures and
 * automatic selections: header lookup, text forms, failure codes, copying and equality. Text forms
 * and Chinese sentences are compared literally, so a change of wording in those types has to be
 * repeated here. Each test builds its own values and needs neither a network nor an event loop.
 */
#include <gtest/gtest.h>

#include "core/model/auto_selection.h"
#include "core/runtime/default_user_facing_messages.h"
#include "core/model/http_result.h"
#include "core/model/http_transport_exception.h"
#include "core/model/subscription_fetch_exception.h"
#include "support/failure_of.h"

using namespace vantor;
using vantor::test::failureOf;

TEST(HttpResult, HeaderIsTheLastNonEmptyValueByLowerCasedName) {
  HttpResult result;
  // The keys are stored in lower case and the lookup lowers its argument, which is how
  // "Content-Type" finds "text/yaml". The trailing null string of "profile-title" is skipped,
  // giving "a"; a header with only empty values counts as absent.
  result.headers = {{QStringLiteral("profile-title"), {QStringLiteral("a"), QString()}},
                    {QStringLiteral("content-type"), {QStringLiteral("text/plain"), QStringLiteral("text/yaml")}},
                    {QStringLiteral("x-empty"), {QString()}}};
  EXPECT_EQ(result.header(QStringLiteral("profile-title")), QStringLiteral("a"));
  EXPECT_EQ(result.header(QStringLiteral("Content-Type")), QStringLiteral("text/yaml"));
  EXPECT_EQ(result.header(QStringLiteral("x-empty")), std::nullopt);
  EXPECT_EQ(result.header(QStringLiteral("missing")), std::nullopt);
}

TEST(HttpTransportException, TextFormAndCertificateDate) {
  const QString certificate = HttpTransportException::kCertificateDateMessage.toString();
  EXPECT_TRUE(HttpTransportException(HttpFailureKind::other, certificate).isCertificateDate());
  // The sentence alone is not enough: the same text with the kind timedOut is not a certificate
  // date failure.
  EXPECT_FALSE(HttpTransportException(HttpFailureKind::timedOut, certificate).isCertificateDate());
  EXPECT_EQ(certificate, QStringLiteral("服务器证书已过期或尚未生效，请确认设备日期和时间准确，或联系服务商"));

  EXPECT_EQ(HttpTransportException(HttpFailureKind::offline, QStringLiteral("没网"), QStringLiteral("errno=101")).toString(),
            QStringLiteral("HttpTransportException(offline, 没网; errno=101)"));
  // A null detail drops the "; " part as well. An empty message keeps its separator, as the
  // cancelled form below shows.
  EXPECT_EQ(HttpTransportException(HttpFailureKind::other, QStringLiteral("x"), QString()).toString(),
            QStringLiteral("HttpTransportException(other, x)"));
  const auto cancelled = HttpTransportException::cancelled();
  EXPECT_EQ(cancelled.kind(), HttpFailureKind::cancelled);
  EXPECT_TRUE(cancelled.message().isEmpty());
  EXPECT_STREQ(cancelled.what(), "HttpTransportException(cancelled, )");
}

TEST(SubscriptionFetchException, CodeFollowsTheKindByName) {
  for (std::size_t i = 0; i < enumCount<FetchFailureKind>(); ++i) {
    const auto kind = static_cast<FetchFailureKind>(i);
    const QString name = enumName(kind);
    // For example tooLarge becomes fetchTooLarge. A new kind whose code has a differently built
    // name fails here.
    const QString expected = QStringLiteral("fetch") + name.left(1).toUpper() + name.mid(1);
    EXPECT_EQ(enumName(fetchFailureCode(kind)), expected);
  }
  const SubscriptionFetchException tooLarge(FetchFailureKind::tooLarge, QString());
  EXPECT_EQ(tooLarge.code(), FailureCode::fetchTooLarge);
  EXPECT_EQ(DefaultUserFacingMessages().describe(tooLarge), QStringLiteral("订阅内容异常地大，已停止解析。"));
  EXPECT_FALSE(tooLarge.detail().has_value());
}

TEST(SubscriptionFetchException, KeepsItsFiguresThroughACopy) {
  const SubscriptionFetchException failure(FetchFailureKind::httpStatus, QStringLiteral("服务暂时没有正常响应，请稍后重试。"),
                                           503, SubscriptionUserInfo{.total = 100},
                                           SubscriptionProfile{.title = QStringLiteral("P")});
  const FailurePtr shared = failure.clone();
  // The cast succeeds only if clone() kept the derived type; a copy sliced to its base would have
  // lost the status, user info and profile.
  const auto* copy = dynamic_cast<const SubscriptionFetchException*>(shared.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->kind(), FetchFailureKind::httpStatus);
  EXPECT_EQ(copy->statusCode(), 503);
  EXPECT_EQ(copy->userInfo()->total, 100);
  EXPECT_EQ(copy->profile()->title, QStringLiteral("P"));
  // Raising through the base pointer has to throw the derived type again, so that handlers for it
  // still match.
  const auto raised = failureOf<SubscriptionFetchException>([&] { shared->raise(); });
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->typeName(), QStringLiteral("SubscriptionFetchException"));
}

TEST(AutoSelection, EqualityAndTextForm) {
  const AutoSelection a{QStringLiteral("hk1"), AutoSelectionReason::preferredFastest, QStringLiteral("HK"), 80};
  AutoSelection b = a;
  // Only ms differs, 80 against 81, so equality has to take it into account.
  b.ms = 81;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.toString(), QStringLiteral("AutoSelection(hk1, preferredFastest, HK, 80)"));
  EXPECT_EQ((AutoSelection{QStringLiteral("x"), AutoSelectionReason::fallbackUntested}).toString(),
            QStringLiteral("AutoSelection(x, fallbackUntested, null, null)"));
}
