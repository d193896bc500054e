/*
 * These tests fix the plain records passed between the app core and the platform layer: their
 * default values, equality and text forms. Many expected strings are compared character by
 * character, so a change of format shows up here first. The rest covers small pieces of logic that
 * sit on the records, such as finding the host of a redirect, filling text templates, rounding
 * times and deciding whether an update target can install.
 */
#include <gtest/gtest.h>

#include "core/contracts/desktop_shell.h"
#include "core/contracts/file_handoff.h"
#include "core/contracts/kernel_call_exception.h"
#include "core/contracts/local_notifier.h"
#include "core/contracts/secure_key_store.h"
#include "core/contracts/tunnel_platform_records.h"
#include "core/contracts/update_installer.h"
#include "core/model/time_point.h"

#include <vector>

using namespace vantor;
using namespace std::chrono;

TEST(TunnelPlatformRecords, FallbackDefaultsAndNoRunProgress) {
  const TunnelCapabilities fallback;
  EXPECT_EQ(fallback.platformKind, PlatformKind::fake);
  EXPECT_EQ(fallback.methods, QList<TunnelMethod>{TunnelMethod::tun});
  EXPECT_EQ(fallback.physicalProbeSupport, PhysicalProbeSupport::none);
  EXPECT_FALSE(fallback.offers(TunnelMethod::quick));
  // Joined with "or", so a single flag that is on makes the check fail.
  EXPECT_FALSE(fallback.hotReload || fallback.preconnectUrlTests || fallback.singleRetest || fallback.ntpTime);

  const PreconnectUrlTestProgress noRun;
  EXPECT_TRUE(noRun.results.isEmpty());
  // Progress with no run counts as done, so code that waits for the end does not wait for
  // something that was not started.
  EXPECT_TRUE(noRun.done);
  EXPECT_EQ(enumText(HelperVerdict::installFailed), QStringLiteral("HelperVerdict.installFailed"));
}

// The thirteen flags of a capabilities value, in member order.
static std::vector<bool> flagsOf(const TunnelCapabilities& c) {
  // Comparison below is by position, so this order and the expected lists have to change together.
  // A new flag also needs an entry here, or it goes unchecked in these lists.
  return {c.hotReload,      c.preconnectUrlTests, c.connectedUrlTests,      c.unusedFlag5,
          c.ntpTime,        c.unusedFlag7,        c.clockOffsetInConfig,    c.unusedFlag10,
          c.restoreConfig,  c.unusedFlag12,       c.singleConnectedUrlTest, c.singleRetest,
          c.retestViaTunnel};
}

TEST(TunnelPlatformRecords, WindowsAndFallbackCapabilitiesMemberForMember) {
  const TunnelCapabilities w = TunnelCapabilities::windows();
  EXPECT_EQ(w.platformKind, PlatformKind::windows);
  // Read against flagsOf: hotReload is off, the next four are on, and the last one,
  // retestViaTunnel, is off.
  EXPECT_EQ(flagsOf(w),
            (std::vector<bool>{false, true, true, true, true, false, true, false, false, false, true, true, false}));
  EXPECT_EQ(w.methods, (QList<TunnelMethod>{TunnelMethod::tun, TunnelMethod::quick}));
  EXPECT_EQ(w.physicalProbeSupport, PhysicalProbeSupport::always);

  const TunnelCapabilities f = TunnelCapabilities::fallback();
  EXPECT_EQ(f.platformKind, PlatformKind::fake);
  EXPECT_EQ(flagsOf(f), std::vector<bool>(13, false));
  EXPECT_EQ(f.methods, QList<TunnelMethod>{TunnelMethod::tun});
  EXPECT_EQ(f.physicalProbeSupport, PhysicalProbeSupport::none);
  // Whole-value equality also ties the named fallback to the default member values.
  EXPECT_EQ(f, TunnelCapabilities{});
}

TEST(TunnelPlatformRecords, CaptiveRedirectHost) {
  struct Case {
    std::optional<QString> location;
    std::optional<QString> expected;
  };
  // The host comes back trimmed and in lower case, without port, path or query. A relative target
  // such as "/login" names no host, so it gives nothing, just like a blank or absent header.
  const Case cases[] = {
      {QStringLiteral("  http://Portal.EXAMPLE.net:8080/login?x=1 \n"), QStringLiteral("portal.example.net")},
      {QStringLiteral("https://login.example.com"), QStringLiteral("login.example.com")},
      {QStringLiteral("/login"), std::nullopt},
      {QString(), std::nullopt},
      {QStringLiteral("   "), std::nullopt},
      {QStringLiteral("http://"), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location.value_or(QStringLiteral("<none>")).toStdString());
    // A reply without the header and one with an empty header are separate inputs that must give
    // the same result.
    EXPECT_EQ((CaptiveHttpReply{302, c.location, false}).redirectHost(), c.expected);
  }
}

TEST(PlatformFailures, TextForms) {
  EXPECT_EQ(KernelCallException(QStringLiteral("x")).toString(), QStringLiteral("KernelCallException(x, panic: false)"));
  // The second argument is extra detail. It stays out of the text form, which shows the message
  // and the panic flag.
  const KernelCallException panic(QStringLiteral("内部错误"), QStringLiteral("stderr"), true);
  EXPECT_TRUE(panic.panic());
  // what() has to give the same text as toString, in UTF-8, including the non-ASCII message.
  EXPECT_STREQ(panic.what(), "KernelCallException(内部错误, panic: true)");

  EXPECT_EQ(SecureKeyStoreException(QStringLiteral("密钥文件是空的")).toString(),
            QStringLiteral("SecureKeyStoreException(密钥文件是空的)"));
  EXPECT_EQ(SecureKeyStoreBusyException(QStringLiteral("locked")).toString(),
            QStringLiteral("SecureKeyStoreBusyException(locked)"));

  EXPECT_EQ(toString(FileHandoffResult(FileHandoffSaved{QStringLiteral("C:\\d\\x.zip"), true})),
            QStringLiteral("FileHandoffResult.saved(C:\\d\\x.zip, revealed: true)"));
  EXPECT_EQ(toString(FileHandoffResult(FileHandoffShared{})), QStringLiteral("FileHandoffResult.shared()"));
  EXPECT_EQ(FileHandoffException(QStringLiteral("没能存进「下载」文件夹。")).toString(),
            QStringLiteral("FileHandoffException(没能存进「下载」文件夹。)"));
  // The detail follows after "; " when there is one; the line above shows the form without it.
  EXPECT_EQ(FileHandoffException(QStringLiteral("m"), QStringLiteral("d")).toString(),
            QStringLiteral("FileHandoffException(m; d)"));
}

TEST(LocalNotice, TextFormAndTimes) {
  LocalNotice notice{QStringLiteral("tunnel.alert"), QStringLiteral("t"), QStringLiteral("b"),
                     QStringLiteral("tunnel.alert")};
  EXPECT_EQ(notice.toString(), QStringLiteral("LocalNotice(tunnel.alert @ now)"));
  // Until a time is set the notice prints "now". This value is in milliseconds and falls on a
  // whole second, so the text ends in .000.
  notice.fireAt = timeFromEpochMs(1738310400000);
  EXPECT_EQ(notice.toString(), QStringLiteral("LocalNotice(tunnel.alert @ 2025-01-31T08:00:00.000Z)"));

  // Six decimals appear when there is a part below a millisecond; the notice above needed three.
  EXPECT_EQ(isoUtcString(TimePoint(microseconds(500))), QStringLiteral("1970-01-01T00:00:00.000500Z"));
  // Half a millisecond before the epoch belongs to the previous second, so the fraction counts up
  // from 23:59:59 and gives .999500.
  EXPECT_EQ(isoUtcString(TimePoint(microseconds(-500))), QStringLiteral("1969-12-31T23:59:59.999500Z"));
  EXPECT_EQ(epochMsFloor(TimePoint(microseconds(500))), 0);
  // Rounds down and not towards zero: -0.5 ms becomes -1, where plain integer division would give
  // 0.
  EXPECT_EQ(epochMsFloor(TimePoint(microseconds(-500))), -1);
}

TEST(NotificationTexts, FillReplacesOnlyGivenPlaceholders) {
  const QString tpl = QStringLiteral("{name} 将于 {date} 到期（{name}）{other}");
  // A missing date leaves its placeholder in place, and a name that occurs twice is filled twice.
  EXPECT_EQ(NotificationTexts::fill(tpl, QStringLiteral("工作"), std::nullopt),
            QStringLiteral("工作 将于 {date} 到期（工作）{other}"));
  // Inserted text is not scanned again. Replacing the name first and the date afterwards would
  // also change the "{date}" that came in with the name. "$1" has to stay literal, too.
  EXPECT_EQ(NotificationTexts::fill(tpl, QStringLiteral("$1 {date}"), QStringLiteral("2025-01-31")),
            QStringLiteral("$1 {date} 将于 2025-01-31 到期（$1 {date}）{other}"));
  // Placeholders are matched exactly: a capital letter or a missing closing brace leaves the text
  // as it is.
  EXPECT_EQ(NotificationTexts::fill(QStringLiteral("{Name}{date"), QStringLiteral("x"), QStringLiteral("y")),
            QStringLiteral("{Name}{date"));
}

TEST(TrayLabelRecords, WireEntriesAndMapEquality) {
  TrayLabels labels;
  labels.connect = QStringLiteral("连接");
  labels.extraMenu = {{QStringLiteral("about"), QStringLiteral("关于")}, {QStringLiteral("help"), QStringLiteral("帮助")}};
  const auto entries = labels.wireEntries();
  // 16 fixed labels plus the 2 extra menu items. The fixed ones come first, so index 15 is the
  // last of them and index 16 the first extra item, whose key gets the prefix "menu.".
  ASSERT_EQ(entries.size(), 18);
  EXPECT_EQ(entries.front(), (TrayLabels::Entry{QStringLiteral("connect"), QStringLiteral("连接")}));
  EXPECT_EQ(entries[15].first, QStringLiteral("helperInstallPrompt"));
  EXPECT_EQ(entries[16], (TrayLabels::Entry{QStringLiteral("menu.about"), QStringLiteral("关于")}));

  TrayLabels reordered = labels;
  // The extra items are compared as a map, so their order makes no difference, but removing one
  // does.
  reordered.extraMenu = {labels.extraMenu[1], labels.extraMenu[0]};
  EXPECT_EQ(labels, reordered);
  reordered.extraMenu.removeLast();
  EXPECT_NE(labels, reordered);
  EXPECT_EQ((TrayModel{TrayConnStatus::stopped, false, QString()}), TrayModel{});
}

TEST(UpdateTarget, SupportedNeedsAKindAndKeys) {
  // The install kind is fine here, which leaves the empty key list as the one reason for the
  // refusal.
  UpdateTarget installed{UpdateInstallKind::windowsInstaller, false, {}, "/w", ".exe", "installed copy", {}, {}};
  EXPECT_FALSE(installed.supported());  // no keys
  installed.platformKeys = QStringList{"windows-x64"};
  EXPECT_TRUE(installed.supported());
  // The reverse case: a key is present but the kind is unsupported. Such a target can still look
  // for updates, which checkOnly tells the caller.
  const UpdateTarget arm{UpdateInstallKind::unsupported, true, {"windows-x64"}, {}, {}, "arm64", {}, {}};
  EXPECT_FALSE(arm.supported());  // checks only
  EXPECT_TRUE(arm.checkOnly);
  EXPECT_EQ(enumText(UpdateInstallKind::windowsPortable), "UpdateInstallKind.windowsPortable");
}

TEST(InstallerTexts, EqualByValueAndTheTextFormHidesThePrompt) {
  const InstallerTexts a{"pt-BR", "需要管理员权限"};
  EXPECT_EQ(a, (InstallerTexts{"pt-BR", "需要管理员权限"}));
  EXPECT_NE(a, (InstallerTexts{"pt-BR", "other"}));
  // The text form shows the language and leaves out the prompt, although the prompt does count for
  // equality.
  EXPECT_EQ(a.toString(), "InstallerTexts(pt-BR)");
}
