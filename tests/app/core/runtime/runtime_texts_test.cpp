/*
 * Fixes the exact wording of the runtime messages and the rule that shortens a running time. The
 * sentences double as translation keys, so they are written out in full and compared whole: one
 * changed comma would still compile, but the lookup would miss its key.
 */
#include <gtest/gtest.h>

#include "core/runtime/runtime_texts.h"

using namespace vantor;
using namespace std::chrono_literals;

TEST(RuntimeTexts, SentencesAreTheTranslationKeysCharacterForCharacter) {
  const QString r = QStringLiteral("R");
  struct Case {
    QString actual;
    const char16_t* expected;
  };
  // The timeout texts open with the same sentence and differ in the advice that follows, so a
  // mix-up between two of them shows here.
  const Case cases[] = {
      {RuntimeTexts::subscriptionReloadFailed(r), u"订阅已更新，但没能热应用到当前连接：R。重新连接后生效。"},
      {RuntimeTexts::rulesReloadFailed(r), u"规则已保存，但没能应用到当前连接：R。重新连接后生效。"},
      {RuntimeTexts::conflictRunning(QStringLiteral("Clash")),
       u"检测到 Clash 正在运行，两个代理软件会互相抢网络：先退出它（任务管理器里也结束它的后台进程）再连接。"},
      {RuntimeTexts::connectTimeoutMac(60), u"连接超时：等了 60 秒还没连上，已停止。请再试一次；一直这样就重启电脑后再试。"},
      {RuntimeTexts::connectTimeoutWindowsTun(60),
       u"连接超时：等了 60 秒还没连上，已停止。请再试一次；一直这样就把连接方式改成快速模式，或重启电脑后再试。"},
      {RuntimeTexts::connectTimeoutWindowsTunAdapter(60),
       u"连接超时：等了 60 秒还没连上，已停止。建虚拟网卡卡住了，可能有其他软件正在安装虚拟网卡驱动。请稍后再试；一直这样就重启电脑。"},
      {RuntimeTexts::connectTimeout(60), u"连接超时：等了 60 秒还没连上，已停止。请再试一次。"},
      {RuntimeTexts::modePushFailed(QStringLiteral("全局"), r), u"分流模式「全局」没能应用：R，已回到规则模式。"},
      {RuntimeTexts::setModeFailed(r), u"切换分流模式失败：R"},
      {RuntimeTexts::startupNodeMismatch(QStringLiteral("香港 01")), u"没能切到「香港 01」，本次走的是第一条线路。"},
      {RuntimeTexts::kernelFatal(r), u"隧道被内核中止：R，请重新连接。"},
      {RuntimeTexts::kernelFatalInBackground(r), u"隧道在后台被内核中止：R，这期间流量没有走代理，请重新连接。"},
      {RuntimeTexts::ranFor(2h + 5min + 7s), u"（当时已运行 2小时5分钟）"},
      {RuntimeTexts::switchNodeFailed(r), u"切换线路失败：R，断开重连一次即可。"},
      {RuntimeTexts::nodeNotInSubscription(QStringLiteral("日本")), u"线路「日本」不在当前订阅里，刷新一次订阅再试。"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, QString::fromUtf16(c.expected));
}

TEST(RuntimeTexts, DurationTextKeepsTheTwoLeadingUnitsAndDropsZeros) {
  struct Case {
    std::chrono::microseconds duration;
    std::optional<QString> expected;
  };
  // A duration without one full second gives no text at all. In 150 s both leading units are
  // present and kept, while in 3 h 5 s the minutes are zero and dropped, which leaves the hours
  // alone. Hours do not turn into days, however many there are.
  const Case cases[] = {
      {900ms, std::nullopt},
      {0s, std::nullopt},
      {-5s, std::nullopt},
      {1s, QStringLiteral("1秒")},
      {1999ms, QStringLiteral("1秒")},  // truncated, not rounded
      {45s, QStringLiteral("45秒")},
      {60s, QStringLiteral("1分钟")},
      {150s, QStringLiteral("2分钟30秒")},
      {3h + 5s, QStringLiteral("3小时")},  // the seconds are not among the two leading units
      {3h + 20min + 10s, QStringLiteral("3小时20分钟")},
      {100h + 1min, QStringLiteral("100小时1分钟")},
  };
  for (const Case& c : cases) EXPECT_EQ(RuntimeTexts::durationText(c.duration), c.expected) << c.duration.count();
  // With no duration to show, the brackets and the words around it have to go too.
  EXPECT_EQ(RuntimeTexts::ranFor(900ms), QString());
}
