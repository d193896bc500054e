/*
 * Pins the tray labels, notification templates, installer prompt and update figures, down to exact
 * wording and entry order. The first three come from functions that take a message catalogue and
 * return a plain struct compared by value. The figures start from byte counts instead:
 * downloadPercent and packageSizeMb turn them into a number and a text, which are then put into a
 * catalogue message. The tests share no state of their own and can run in any order.
 */
#include <gtest/gtest.h>

#include "l10n/generated/app_localizations.h"
#include "l10n/installer_texts.h"
#include "l10n/native_labels.h"
#include "l10n/notification_texts.h"
#include "l10n/update_figures.h"
#include "l10n_fixture.h"
#include "support/qt_printers.h"

using namespace vantor;

// The flag changes the wording of some labels, such as 连接中… against 正在连接, and the length of the
// wire list, which is 16 entries without it and 67 with it.
TEST(HostTexts, TrayLabelsWithAndWithoutTheMacFlag) {
  const AppLocalizations& zh = appLocalizationsZh();
  const TrayLabels windows = nativeLabelsFor(zh, false);
  EXPECT_EQ(windows.statusStarting, QStringLiteral("连接中…"));
  EXPECT_EQ(windows.statusStopping, QStringLiteral("断开中…"));
  EXPECT_EQ(windows.disconnectFailed, QStringLiteral("断开失败，请再试一次"));
  EXPECT_EQ(windows.quit, QStringLiteral("退出岫珀"));
  const QList<TrayLabels::Entry> wire = windows.wireEntries();
  // A wrong size has to stop the test here, since front() and back() on an empty QList are
  // undefined.
  ASSERT_EQ(wire.size(), 16);
  EXPECT_EQ(wire.front(), (TrayLabels::Entry{QStringLiteral("connect"), QStringLiteral("连接")}));
  EXPECT_EQ(wire.back(), (TrayLabels::Entry{QStringLiteral("helperInstallPrompt"),
                                            QStringLiteral("Vantor 岫珀 需要安装连接服务（只需一次）。")}));

  const TrayLabels mac = nativeLabelsFor(zh, true);
  EXPECT_EQ(mac.statusStarting, QStringLiteral("正在连接"));
  EXPECT_EQ(mac.statusStopping, QStringLiteral("正在断开"));
  EXPECT_EQ(mac.disconnectFailed, QStringLiteral("断开没有完成，请再试一次"));
  const QList<TrayLabels::Entry> macWire = mac.wireEntries();
  ASSERT_EQ(macWire.size(), 16 + 51);
  // The extra entries are appended after the 16 common ones, so index 16 is the first of the 51
  // and menu.help closes the list.
  EXPECT_EQ(macWire[16], (TrayLabels::Entry{QStringLiteral("menu.about"), QStringLiteral("关于岫珀")}));
  EXPECT_EQ(macWire.back(), (TrayLabels::Entry{QStringLiteral("menu.help"), QStringLiteral("帮助")}));
  EXPECT_EQ(nativeLabelsFor(appLocalizationsZhHant(), true).extraMenu[1].second, QStringLiteral("設定⋯"));

  EXPECT_EQ(nativeLabelsFor(zh, false), windows);
  EXPECT_FALSE(nativeLabelsFor(zh, true) == windows);
  for (const AppLocalizations* l10n : test::allCatalogues()) {
    EXPECT_EQ(nativeLabelsFor(*l10n, false).tooltip, QStringLiteral("Vantor 岫珀"));
    // The close hint names the quit command as the tray menu does.
    if (l10n->localeName() == u"zh" || l10n->localeName() == u"en") {
      EXPECT_TRUE(l10n->nativeWinCloseHintBody().contains(l10n->quitApp())) << l10n->localeName().toStdString();
    }
  }
}

TEST(HostTexts, NotificationTemplatesKeepTheirPlaceholders) {
  const NotificationTexts en = notificationTextsFor(appLocalizationsEn());
  EXPECT_EQ(en.expirySoonBody, QStringLiteral("“{name}” expires on {date} — remember to renew."));
  // fill puts the name and the date in place of {name} and {date}. The title checked next has
  // neither, so the same arguments leave it unchanged.
  EXPECT_EQ(NotificationTexts::fill(en.expirySoonBody, QStringLiteral("Work"), QStringLiteral("2026-01-31")),
            QStringLiteral("“Work” expires on 2026-01-31 — remember to renew."));
  EXPECT_EQ(NotificationTexts::fill(en.expirySoonTitle, QStringLiteral("Work"), QStringLiteral("2026-01-31")),
            en.expirySoonTitle);
  EXPECT_EQ(en.expiredBodyNoName, QStringLiteral("Plan expired — the servers may no longer connect."));
  EXPECT_EQ(notificationTextsFor(appLocalizationsZh()).expirySoonBody, QStringLiteral("「{name}」将于 {date} 到期，记得续费。"));
  EXPECT_EQ(notificationTextsFor(appLocalizationsEn()), en);
  EXPECT_FALSE(notificationTextsFor(appLocalizationsZh()) == en);
}

// The tag is written with a hyphen, pt-BR or zh-Hant, while the catalogues name themselves pt_BR
// and zh_Hant. The system choice is no language in itself, yet it still has to give a concrete
// tag, here zh-Hans.
TEST(HostTexts, InstallerLanguageTag) {
  const AppLocalizations& zh = appLocalizationsZh();
  EXPECT_EQ(installerTextsFor(AppLanguage::system, zh),
            (InstallerTexts{QStringLiteral("zh-Hans"), QStringLiteral("Vantor 岫珀 需要管理员权限来完成更新。")}));
  EXPECT_EQ(installerTextsFor(AppLanguage::brazilianPortuguese, appLocalizationsPtBr()).language, QStringLiteral("pt-BR"));
  EXPECT_EQ(installerTextsFor(AppLanguage::traditionalChinese, appLocalizationsZhHant()).language, QStringLiteral("zh-Hant"));
  const InstallerTexts en = installerTextsFor(AppLanguage::english, appLocalizationsEn());
  EXPECT_EQ(en.adminPrompt, QStringLiteral("Vantor needs administrator permission to finish the update."));
  EXPECT_EQ(en.toString(), QStringLiteral("InstallerTexts(en)"));
}

TEST(UpdateFigures, PercentAndSize) {
  struct Percent {
    qint64 received, size;
    int expected;
  };
  // The percentage is cut, not rounded: 199 of 200 is 99.5 and gives 99, so 100 appears only once
  // everything is there. More than the size stays at 100, and an unknown size (0 or -1) or a
  // negative count gives 0. The last two cases would overflow a qint64 if the count were simply
  // multiplied by 100.
  for (const Percent& c : {Percent{0, 100, 0}, Percent{50, 200, 25}, Percent{199, 200, 99}, Percent{300, 200, 100},
                           Percent{5, 0, 0}, Percent{5, -1, 0}, Percent{-5, 100, 0},
                           Percent{LLONG_MAX, LLONG_MAX, 100}, Percent{LLONG_MAX / 2, LLONG_MAX, 49}}) {
    EXPECT_EQ(downloadPercent(c.received, c.size), c.expected) << c.received << '/' << c.size;
  }
  struct Size {
    qint64 bytes;
    const char* expected;
  };
  // One MB is 1048576 bytes here. Below 10 MB one decimal is kept, from 10 MB on none: 10485759
  // bytes reads 10.0 and one byte more reads 10. Values are rounded, so 1101005 bytes (just over
  // 1.05) gives 1.1, 1100004 (about 1.049) gives 1.0, and 16252928 (15.5) gives 16.
  for (const Size& c : {Size{10485759, "10.0"}, Size{10485760, "10"}, Size{0, "0.0"}, Size{1048576, "1.0"},
                        Size{1101005, "1.1"}, Size{1100004, "1.0"}, Size{1572864, "1.5"}, Size{15728640, "15"},
                        Size{16252928, "16"}, Size{-1572864, "-1.5"}, Size{LLONG_MAX, "8796093022208"}}) {
    EXPECT_EQ(packageSizeMb(c.bytes), QString::fromUtf8(c.expected)) << c.bytes;
  }
  const AppLocalizations& de = appLocalizationsDe();
  EXPECT_EQ(de.updateDownloading(QString::number(downloadPercent(1, 4))), QStringLiteral("Wird geladen … 25 %"));
  EXPECT_EQ(appLocalizationsEn().updateMeteredBody(packageSizeMb(10485759)),
            QStringLiteral("You’re on mobile data, and the update is about 10.0 MB. Download anyway?"));
}
