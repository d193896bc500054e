/*
 * Tests the translation of Chinese sentences written by the core into the user's language. A
 * sentence is built from a table row's source, sent through CoreTexts::localize as plain text, and
 * compared with what the same row gives when its values are passed directly. The table's shape and
 * the order in which patterns are tried come first, then joined and nested messages, odd input,
 * the cache, and the sentences that the core's producers really write. Rows are addressed by index
 * throughout, so inserting or moving a row shifts the numbers used here. The cache outlives a
 * single test, which is why its test measures counts before relying on them.
 */
#include <gtest/gtest.h>

#include <QSet>

#include <chrono>

#include "core/model/vantor_failure.h"
#include "core/update/update_center.h"
#include "core/runtime/default_user_facing_messages.h"
#include "core/runtime/runtime_texts.h"
#include "l10n/core_texts.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/generated/message_keys.h"
#include "l10n/l10n.h"
#include "l10n_fixture.h"
#include "platform/windows/windows_failures.h"
#include "support/qt_printers.h"

using namespace vantor;
using namespace std::chrono_literals;
using Args = QHash<QString, QString>;

namespace {

const AppLocalizations& en() { return appLocalizationsEn(); }

// A row's sentence as the core writes it, with the values filled in.
QString sentence(int row, const Args& values = {}) {
  // Each value replaces every occurrence of its placeholder, and a placeholder without a value
  // stays in braces. The hash has no fixed order, so a value should not itself contain another
  // placeholder of the same row.
  QString text = coreTextEntries()[row].source();
  for (auto it = values.begin(); it != values.end(); ++it) text.replace(u'{' + it.key() + u'}', it.value());
  return text;
}

// A row's text in a catalogue's language.
QString rendered(const AppLocalizations& l10n, int row, const Args& values = {}) {
  // Gives the expected side of most comparisons: it goes straight to the row, without the search
  // that localize has to do to recognise a sentence.
  return coreTextEntries()[row].localize(l10n, values);
}

// With hide set, Chinese that no row explains is replaced by a notice in the catalogue's language;
// without it, such text is kept as it came.
QString tr(const AppLocalizations& l10n, const QString& text, bool hide = false) {
  return CoreTexts::localize(l10n, text, hide);
}

}  // namespace

// Guards what recognition depends on: distinct sources, patterns with some fixed text, and a
// sensible order of trying them. The row numbers pinned here are used by the other tests as well.
TEST(CoreTable, Invariants) {
  const QList<CoreTextEntry>& rows = coreTextEntries();
  // Fatal, because rows are read by fixed index further down.
  ASSERT_EQ(rows.size(), 407);  // the reference's 398 and our own nine
  QSet<QString> coreKeys;
  for (const MessageKey& key : messageKeys()) {
    if (key.group == u"core") coreKeys.insert(key.key.toString());
  }
  QSet<QString> rowKeys;
  for (const auto& row : test::referenceTexts()["core"]) rowKeys.insert(QString::fromStdString(row["key"]));
  // Set equality works both ways: a core key without a row fails, and so does a row whose key is
  // not in the core group. The size check after it shows that no two rows share a key, since a
  // duplicate would shrink the set.
  EXPECT_EQ(rowKeys, coreKeys);
  EXPECT_EQ(rowKeys.size(), 407);

  QSet<QString> sources;
  int exact = 0, patterned = 0;
  QList<int> repeatedName;
  for (int i = 0; i < rows.size(); ++i) {
    const QStringList names = rows[i].placeholders();
    sources.insert(rows[i].source());
    if (names.isEmpty()) {
      ++exact;
      continue;
    }
    ++patterned;
    // The set drops repeats, so a smaller set means the row names one value twice. For row 282 the
    // list is "apps", "apps" and the set has one entry.
    if (QSet<QString>(names.begin(), names.end()).size() != names.size()) repeatedName.append(i);
    QString literal = rows[i].source();
    // What is left after removing the placeholders must not be empty, because a pattern with no
    // fixed text would match whatever it was given.
    for (const QString& name : names) literal.remove(u'{' + name + u'}');
    EXPECT_FALSE(literal.isEmpty()) << i;
  }
  // With 407 distinct sources, no sentence belongs to two rows.
  EXPECT_EQ(sources.size(), 407);
  EXPECT_EQ(exact, 329);
  EXPECT_EQ(patterned, 78);
  EXPECT_EQ(repeatedName, (QList<int>{282, 284}));
  EXPECT_EQ(rows[282].placeholders(), (QStringList{"apps", "apps"}));
  EXPECT_EQ(rows[146].source(), QStringLiteral("{seconds}秒"));

  // The order holds just the 78 rows with placeholders. More specific patterns must come before
  // looser ones: row 146, "{seconds}秒", fits any text ending in 秒, so tried too early it would
  // take "5分钟3秒" with "5分钟3" as the seconds.
  const QList<int> order = CoreTexts::patternOrder();
  EXPECT_EQ(order.size(), 78);
  EXPECT_LT(order.indexOf(144), order.indexOf(146));
  EXPECT_LT(order.indexOf(142), order.indexOf(145));
  EXPECT_EQ(order.back(), 146);  // one literal character: tried last
}

// Every row, filled with values no row knows: Simplified Chinese gives the message back,
// every other catalogue gives exactly the key's text with those values.
TEST(CoreTable, EveryRowTranslatesInEveryLanguage) {
  // Values become v1x, v2x and so on, one per distinct name, so a row that repeats a name gets the
  // same value in both places. They contain no Chinese, which is why hiding must change nothing:
  // the row is recognised and there is no raw text left to replace.
  for (int row = 0; row < coreTextEntries().size(); ++row) {
    Args values;
    int n = 0;
    for (const QString& name : coreTextEntries()[row].placeholders()) {
      if (!values.contains(name)) values.insert(name, QStringLiteral("v%1x").arg(++n));
    }
    const QString message = sentence(row, values);
    EXPECT_EQ(tr(appLocalizationsZh(), message), message) << row;
    for (const AppLocalizations* l10n : test::allCatalogues()) {
      if (l10n->localeName() == u"zh") continue;
      EXPECT_EQ(tr(*l10n, message), rendered(*l10n, row, values)) << row << ' ' << l10n->localeName().toStdString();
      EXPECT_EQ(tr(*l10n, message, true), rendered(*l10n, row, values)) << row << ' ' << l10n->localeName().toStdString();
    }
  }
}

// Covers messages made of several parts: sentences run together, values that are sentences
// themselves, segments, lines, and text that no row knows.
TEST(CoreTexts, Composition) {
  const AppLocalizations& ja = appLocalizationsJa();
  const AppLocalizations& zhHant = appLocalizationsZhHant();
  // Two sentences that follow each other without a gap are recognised separately. English needs a
  // space between them, while Japanese and Traditional Chinese are joined directly.
  const QString twoRows = sentence(0) + sentence(1);
  EXPECT_EQ(tr(en(), twoRows), QStringLiteral("The operation could not be completed. Try again later. "
                                              "Some content could not be imported and was skipped."));
  EXPECT_EQ(tr(ja, twoRows), ja.coreGenericFailure() + ja.coreGenericWarning());
  EXPECT_EQ(tr(zhHant, twoRows), zhHant.coreGenericFailure() + zhHant.coreGenericWarning());

  // The captured value is translated too: the duration "5分钟3秒" inside the sentence comes out as "5
  // min 3 s".
  EXPECT_EQ(tr(en(), sentence(141, {{"duration", QStringLiteral("5分钟3秒")}})),
            QStringLiteral(" (it had been running for 5 min 3 s)"));

  // Just the status after the last separator is translated. The name before it stays as given,
  // even if it is Chinese and contains a separator of its own.
  EXPECT_EQ(tr(en(), QStringLiteral("Tokyo 01 · 超时")), QStringLiteral("Tokyo 01 · Timed out"));
  EXPECT_EQ(tr(en(), QStringLiteral("东京 · 高速 · 超时")), QStringLiteral("东京 · 高速 · Timed out"));

  // Hiding is limited to the part that is unknown. The sentence around the reason is still
  // translated, and the reason gets its own shorter notice, rawTextHiddenReason, instead of the
  // one used for a whole text.
  const QString kernelStop = sentence(127, {{"reason", QStringLiteral("神秘故障")}});
  EXPECT_EQ(tr(en(), kernelStop, true), en().coreKernelFatal(en().rawTextHiddenReason()));
  EXPECT_EQ(tr(en(), kernelStop), en().coreKernelFatal(QStringLiteral("神秘故障")));

  // Two unknown lines in a row give one notice when hidden, and both lines unchanged when not.
  EXPECT_EQ(tr(en(), QStringLiteral("神秘故障一\n神秘故障二"), true), en().rawTextHidden());
  EXPECT_EQ(tr(en(), QStringLiteral("神秘故障一\n神秘故障二")), QStringLiteral("神秘故障一\n神秘故障二"));
  // Known sentences are not merged like notices: the same one on two lines is shown twice.
  EXPECT_EQ(tr(en(), sentence(304) + u'\n' + sentence(304)), QStringLiteral("Disconnected.\nDisconnected."));
  // A leading colon is kept in front of the notice. Japanese keeps the full-width form, and in
  // English "  :" becomes a colon and one space.
  EXPECT_EQ(tr(ja, QStringLiteral("：神秘故障"), true), QStringLiteral("：") + ja.rawTextHidden());
  EXPECT_EQ(tr(en(), QStringLiteral("  :神秘故障"), true), QStringLiteral(": ") + en().rawTextHidden());
  // Traditional Chinese keeps raw Chinese even with hide set, as Simplified Chinese does at the
  // end of this test, since its readers can read it.
  EXPECT_EQ(tr(zhHant, QStringLiteral("神秘故障"), true), QStringLiteral("神秘故障"));
  // One extra 。 is enough to stop the match. The text is then unknown as a whole, so it is kept or
  // hidden entirely and not half translated.
  EXPECT_EQ(tr(en(), sentence(10) + u'。'), sentence(10) + u'。');
  EXPECT_EQ(tr(en(), sentence(10) + u'。', true), en().rawTextHidden());
  // These two characters alone don't count as Chinese to be hidden, in line with hasChinese.
  EXPECT_EQ(tr(en(), QStringLiteral("岫珀"), true), QStringLiteral("岫珀"));
  EXPECT_EQ(tr(appLocalizationsZh(), QStringLiteral("神秘故障"), true), QStringLiteral("神秘故障"));
}

// Runs a list of single messages, many with reasons inside reasons, where the expected text is
// built from the inside out.
TEST(CoreTexts, TheTablesOwnCases) {
  const AppLocalizations& ja = appLocalizationsJa();
  const AppLocalizations& fr = appLocalizationsFr();
  const AppLocalizations& zhHant = appLocalizationsZhHant();
  struct Case {
    const AppLocalizations& l10n;
    QString input;
    QString expected;
  };
  // A tag in Chinese that no row knows must pass into translated sentences unchanged.
  const QString tag = QStringLiteral("香港 01");
  // Nested cases need each level recognised in turn: row 48 holds row 53, which holds row 54.
  // Punctuation has to match the source exactly. The colon with a space before the tag is known
  // but the full-width colon is not, and row 115 with its U+2011 hyphens replaced by plain ones
  // comes back untranslated. Different sources may share one translation, as rows 379 and 136 do,
  // and an empty value still matches, as in "内核启动失败:" with nothing after it.
  const Case cases[] = {
      {en(), sentence(28, {{"code", "403"}}), rendered(en(), 28, {{"code", "403"}})},
      {en(), sentence(30, {{"code", "502"}}), QStringLiteral("The subscription server returned HTTP 502")},
      {en(), QStringLiteral("订阅地址不存在（HTTP 404）"), QStringLiteral("The subscription URL does not exist (HTTP 404)")},
      {en(), sentence(39, {{"reason", sentence(109)}}), en().coreFetchCannotConnect(rendered(en(), 109))},
      {en(), sentence(48, {{"reason", sentence(53, {{"reasonType", sentence(54)}})}}),
       rendered(en(), 48, {{"reason", rendered(en(), 53, {{"reasonType", rendered(en(), 54)}})}})},
      {en(), sentence(66, {{"reason", sentence(50, {{"reason", sentence(49)}})}}),
       rendered(en(), 66, {{"reason", rendered(en(), 50, {{"reason", rendered(en(), 49)}})}})},
      {en(), sentence(66, {{"reason", sentence(67, {{"outbounds", "3"}, {"tags", "2"}})}}),
       rendered(en(), 66, {{"reason", rendered(en(), 67, {{"outbounds", "3"}, {"tags", "2"}})}})},
      {en(), sentence(60, {{"reason", sentence(62)}}), rendered(en(), 60, {{"reason", rendered(en(), 62)}})},
      {en(), sentence(60, {{"reason", "exit status 2"}}), rendered(en(), 60, {{"reason", "exit status 2"}})},
      {en(), sentence(69, {{"tag", tag}}), rendered(en(), 69, {{"tag", tag}})},
      {en(), sentence(94), rendered(en(), 94)},
      {en(), sentence(95, {{"what", "vantor://x"}}), rendered(en(), 95, {{"what", "vantor://x"}})},
      {en(), sentence(59) + QStringLiteral("\n详情：panic at line 3"), rendered(en(), 59) + QStringLiteral("\n详情：panic at line 3")},
      {fr, sentence(38, {{"mb", "25.3"}}), rendered(fr, 38, {{"mb", "25.3"}})},
      {zhHant, sentence(40), QStringLiteral("未知原因")},
      {en(), sentence(72), en().notifyExpiredBodyUnnamed()},
      {en(), sentence(117, {{"seconds", "60"}}), rendered(en(), 117, {{"seconds", "60"}})},
      {en(), sentence(139) + sentence(141, {{"duration", sentence(142, {{"hours", "1"}, {"minutes", "5"}})}}),
       rendered(en(), 139) + QStringLiteral(" (it had been running for 1 h 5 min)")},
      {ja, sentence(139) + sentence(141, {{"duration", sentence(142, {{"hours", "1"}, {"minutes", "5"}})}}),
       rendered(ja, 139) + rendered(ja, 141, {{"duration", rendered(ja, 142, {{"hours", "1"}, {"minutes", "5"}})}})},
      {en(), sentence(170, {{"reason", sentence(178)}}), rendered(en(), 170, {{"reason", rendered(en(), 178)}})},
      {en(), QStringLiteral("没能存进「下载」文件夹。"), rendered(en(), 169)},
      {en(), sentence(165, {{"code", "1"}, {"reasonTail", ""}}), rendered(en(), 165, {{"code", "1"}, {"reasonTail", ""}})},
      {en(), QStringLiteral("连接服务拒绝启动。helper refused: 5"), en().coreCoreRefused(QString())},
      {zhHant, QStringLiteral("连接服务拒绝启动。helper refused: 5"), QStringLiteral("連線服務拒絕啟動。helper refused: 5")},
      {en(), QStringLiteral("内核拒绝切到线路: ") + tag, rendered(en(), 147, {{"tag", tag}})},
      {en(), QStringLiteral("内核拒绝切到线路：") + tag, QStringLiteral("内核拒绝切到线路：") + tag},
      {en(), sentence(115).replace(QChar(0x2011), u'-'), sentence(115).replace(QChar(0x2011), u'-')},
      {en(), sentence(276, {{"apps", sentence(279, {{"apps", sentence(290)}})}}), QStringLiteral("Detected Pellamor and others")},
      {en(), sentence(276, {{"apps", sentence(292)}}), QStringLiteral("Detected LetsVPN")},
      {en(), sentence(276, {{"apps", "FooProxy"}}), QStringLiteral("Detected FooProxy")},
      {en(), sentence(282, {{"apps", sentence(292)}}), rendered(en(), 282, {{"apps", "LetsVPN"}})},
      {en(), sentence(224), rendered(en(), 224)},
      {en(), sentence(225, {{"gb", "12.5"}}) + QStringLiteral(" · ") + sentence(226, {{"date", "2026-01-31"}}),
       rendered(en(), 225, {{"gb", "12.5"}}) + QStringLiteral(" · ") + rendered(en(), 226, {{"date", "2026-01-31"}})},
      {en(), sentence(235, {{"name", tag}}), tag + QStringLiteral(" · Timed out")},
      {en(), sentence(238) + sentence(244, {{"span", sentence(247, {{"hours", "2"}})}}),
       rendered(en(), 238) + u' ' + rendered(en(), 244, {{"span", rendered(en(), 247, {{"hours", "2"}})}})},
      {en(), sentence(219, {{"status", "503"}}), rendered(en(), 219, {{"status", "503"}})},
      {en(), QStringLiteral("检查中..."), QStringLiteral("检查中...")},
      {en(), sentence(355), QStringLiteral("Couldn’t establish the connection — try again later.")},
      {en(), sentence(356, {{"code", "pipe_busy"}}), QStringLiteral("Couldn’t establish the connection (pipe_busy).")},
      {en(), QStringLiteral("内核启动失败:") + sentence(380),
       QStringLiteral("The core failed to start: The configuration wasn’t generated — refresh the subscription and try again")},
      {en(), QStringLiteral("内核启动失败:"), QStringLiteral("The core failed to start: ")},
      {en(), sentence(379), rendered(en(), 136)},
      {en(), sentence(136), rendered(en(), 136)},
      {en(), QStringLiteral("内核拒绝启动(没有给出原因)"), QStringLiteral("The core refused to start (no reason given)")},
      {en(), QStringLiteral("内核拒绝启动（没有给出原因）"), QStringLiteral("内核拒绝启动（没有给出原因）")},
      {en(), sentence(338), QStringLiteral("The core program wasn’t found — the installation is probably incomplete. Run the Vantor installer again.")},
      {en(), sentence(339), QStringLiteral("The core program wasn’t found. Run the Vantor installer again.")},
  };
  // The locale and the input are printed on failure, because the array has no names or numbers to
  // find a case by.
  for (const Case& c : cases) {
    EXPECT_EQ(tr(c.l10n, c.input), c.expected) << c.l10n.localeName().toStdString() << ": " << c.input.toStdString();
  }
  EXPECT_EQ(en().coreCheckAppsEtc(QStringLiteral("x")), QStringLiteral("x and others"));
}

// Checks long, malformed and deeply nested input, where the text must come back in a defined form.
TEST(CoreTexts, OddInputGetsAText) {
  const QString long1(100000, u'字');
  const QString loneSurrogate(QChar(0xDC00));
  QString segments;
  // Ends with a separator, so splitting leaves an empty last segment after the 10000 unknown ones.
  for (int i = 0; i < 10000; ++i) segments += QStringLiteral("神秘 · ");
  QString sentences;
  for (int i = 0; i < 2000; ++i) sentences += QStringLiteral("没人认得的句子。");
  QString knownSentences;
  for (int i = 0; i < 500; ++i) knownSentences += sentence(0);
  // Nothing here is recognised and hide is off, so each text must return exactly as it came,
  // including bare punctuation, bare separators and an unpaired surrogate.
  for (const QString& odd : {QStringLiteral("。。。"), QStringLiteral(" · · "), loneSurrogate, long1, segments,
                             sentences, QStringLiteral("Already English."), QStringLiteral("A · B\nC")}) {
    EXPECT_EQ(tr(en(), odd), odd) << odd.left(20).toStdString();
  }
  // Hidden segments collapse into one notice; the empty last segment stays.
  EXPECT_EQ(tr(en(), segments, true), en().rawTextHidden() + QStringLiteral(" · "));
  // Hidden sentences that follow each other also shrink to a single notice, 2000 of them here, and
  // one run of 100000 characters gives the same notice.
  EXPECT_EQ(tr(en(), sentences, true), en().rawTextHidden());
  EXPECT_EQ(tr(en(), long1, true), en().rawTextHidden());
  // Known sentences are all kept and joined with a space in English; the trailing "The" is the
  // start of the second copy.
  EXPECT_TRUE(tr(en(), knownSentences).startsWith(QStringLiteral("The operation could not be completed. Try again later. The")));
  // A line break inside the name must not keep the status after it from being translated.
  EXPECT_EQ(tr(en(), sentence(235, {{"name", QStringLiteral("a\nb")}})), QStringLiteral("a\nb · Timed out"));
  // Reasons inside reasons, far deeper than any message: a text, not a crash.
  const QString deep = QStringLiteral("检测到 ").repeated(30000) + QStringLiteral("FooProxy");
  // Each "检测到 " takes the rest of the text as its value, giving 30000 levels. Only the beginning
  // is compared, so how deep the translation goes is left open.
  EXPECT_TRUE(tr(en(), deep).startsWith(QStringLiteral("Detected Detected ")));
}

// Counts are kept per locale, with "/hide" added for hidden results, so the two modes don't answer
// for each other. The steps depend on their order: the count is first brought to a known value and
// then followed up to the limit.
TEST(CoreTexts, CacheKeysAndLimit) {
  const AppLocalizations& ko = appLocalizationsKo();
  // Earlier tests in the same process may have filled this cache, so the check is relative. Empty
  // text must not be stored.
  const qsizetype before = CoreTexts::cachedCount(QStringLiteral("en"));
  EXPECT_EQ(tr(en(), QString()), QString());
  EXPECT_EQ(CoreTexts::cachedCount(QStringLiteral("en")), before);
  tr(appLocalizationsZh(), QStringLiteral("未缓存的文本"));
  // An absolute zero is right here even after other tests have used Simplified Chinese, because
  // its texts are returned without being stored.
  EXPECT_EQ(CoreTexts::cachedCount(QStringLiteral("zh")), 0);

  // Fill "ko/hide" until it is emptied once; from there the count is known.
  int n = 0;
  qsizetype last = CoreTexts::cachedCount(QStringLiteral("ko/hide"));
  // Every filler is a new text, so the count grows until the cache is emptied. The loop ends only
  // on that drop and would not finish if the cache had no limit.
  while (true) {
    tr(ko, QStringLiteral("filler %1").arg(++n), true);
    const qsizetype now = CoreTexts::cachedCount(QStringLiteral("ko/hide"));
    if (now < last) break;
    last = now;
  }
  // The text that caused the emptying is stored afterwards, which leaves 1 and not 0.
  EXPECT_EQ(CoreTexts::cachedCount(QStringLiteral("ko/hide")), 1);
  // From 1, another 512 new texts make 513, still within the limit. The next new text finds 513
  // entries, empties the cache and is stored alone, so the count is 1 again.
  for (int i = 0; i < 512; ++i) tr(ko, QStringLiteral("more %1").arg(i), true);
  EXPECT_EQ(CoreTexts::cachedCount(QStringLiteral("ko/hide")), 513);  // the 513th beside 512 others
  tr(ko, QStringLiteral("the 514th"), true);
  EXPECT_EQ(CoreTexts::cachedCount(QStringLiteral("ko/hide")), 1);
  // A repeated text is answered from the cache and stores nothing new.
  tr(ko, QStringLiteral("the 514th"), true);
  EXPECT_EQ(CoreTexts::cachedCount(QStringLiteral("ko/hide")), 1);
}

// Decides which characters count as Chinese. The pair 岫珀 is exempt, but another ideograph beside
// it is not; punctuation, kana and hangul don't count. U+3400 is the first character of CJK
// Extension A, while U+4DC0 lies just past that block and is a hexagram symbol.
TEST(CoreTexts, HasChinese) {
  EXPECT_FALSE(CoreTexts::hasChinese(u"岫珀"));
  EXPECT_FALSE(CoreTexts::hasChinese(u"Vantor 岫珀，。「」かなハングル한"));
  EXPECT_TRUE(CoreTexts::hasChinese(u"岫珀好"));
  EXPECT_TRUE(CoreTexts::hasChinese(u"\u3400"));
  EXPECT_FALSE(CoreTexts::hasChinese(u"\u4dc0"));
}

// Every sentence the core's producers write goes through English with no Chinese left
// but the values they were given.
TEST(CoreTexts, ProducersAgreeWithTheTable) {
  // RuntimeTexts::modePushFailed and ::startupNodeMismatch have no row in the table yet
  // and are left out here.
  QStringList produced;
  // The cast relies on the enumerators running from 0 without gaps, in step with the list of
  // names.
  for (std::size_t i = 0; i < EnumNames<FailureCode>::names.size(); ++i) {
    produced.append(DefaultUserFacingMessages::defaultMessage(static_cast<FailureCode>(i)));
  }
  EXPECT_EQ(produced.size(), 72);
  // The reason is plain English, so Chinese left in a result must come from the producer's own
  // wording.
  const QString reason = QStringLiteral("exit status 3");
  // Calls the producers themselves, so a sentence reworded there without its table row is noticed.
  // The ranFor values cover its different shapes: hours with minutes, minutes with seconds,
  // seconds alone, a full hour and full minutes.
  produced += {
      RuntimeTexts::subscriptionReloadFailed(reason),
      RuntimeTexts::rulesReloadFailed(reason),
      RuntimeTexts::conflictRunning(QStringLiteral("FooProxy")),
      RuntimeTexts::connectTimeoutMac(60),
      RuntimeTexts::connectTimeoutWindowsTun(60),
      RuntimeTexts::connectTimeoutWindowsTunAdapter(60),
      RuntimeTexts::connectTimeout(60),
      RuntimeTexts::setModeFailed(reason),
      RuntimeTexts::kernelFatal(reason),
      RuntimeTexts::kernelFatalInBackground(reason),
      RuntimeTexts::ranFor(3h + 20min),
      RuntimeTexts::ranFor(2min + 30s),
      RuntimeTexts::ranFor(45s),
      RuntimeTexts::ranFor(1h),
      RuntimeTexts::ranFor(7min),
      RuntimeTexts::switchNodeFailed(reason),
      RuntimeTexts::nodeNotInSubscription(QStringLiteral("Tokyo 01")),
      QStringLiteral("内核拒绝启动(没有给出原因)"),
      UpdateTexts::forInstallFailure(QStringLiteral("leftoverFiles"), QStringLiteral("/home/u/Vantor/.vantor-update-old-1")),
      UpdateTexts::forInstallFailure(QStringLiteral("lockFailed"), QStringLiteral("/mnt/share/Vantor")),
      UpdateTexts::undone(),
      UpdateTexts::forInstallFailure(QStringLiteral("leftovers"),
                                     QStringLiteral("/home/u/Vantor/.vantor-update-old-1, /home/u/Vantor/.vantor-update-old-2")),
      UpdateTexts::forInstallFailure(QStringLiteral("unsafeFolder"), QStringLiteral("/tmp/Vantor")),
      UpdateTexts::forInstallFailure(QStringLiteral("rollbackFailed"), QStringLiteral("/home/u/Vantor/.vantor-update-old-1")),
      UpdateTexts::forInstallFailure(QStringLiteral("appStillRunning")),
      UpdateTexts::forInstallFailure(QStringLiteral("coreStillRunning")),
  };
  // The pieces are joined by the compiler, so each line needs its trailing space. Without it two
  // codes would merge into one and the count of 83 below would fail.
  const QStringList hostCodes = QStringLiteral(
      "busy shutting_down canceled not_running unauthorized foreign_owner core_killed tun_create_stuck core_crashed "
      "tun_address_conflict internal bad_request too_large request_too_large unknown_cmd proto_mismatch "
      "helper_not_installed helper_service_stopped helper_busy_wait helper_too_old app_too_old helper_manual_fix "
      "helper_timeout helper_io reply_unparsable first_write_too_slow channel_not_wired pipe_error helper_busy "
      "pipe_denied helper_unprobed helper_unhealthy helper_ok_but_dial_failed helper_not_running helper_unreachable "
      "helper_no_answer helper_untrusted helper_error helper_unknown_action app_quitting gui_encode_failed "
      "impossible_unreachable reply_too_large identity_pid_mismatch identity_account identity_query_failed "
      "identity_service_stopped identity_unknown already_on not_on no_free_port write_config_failed paths_failed "
      "config_bad_json config_not_object config_too_deep config_dup_key config_empty config_too_large "
      "config_bad_port core_missing core_spawn_failed core_port_in_use port_taken_by_other core_stop_channel_denied "
      "core_config_rejected core_exited_early core_needs_auth core_probe_timeout launch_no_exe_dir "
      "launch_bad_exe_name launch_no_config launch_bad_port bad_port backup_write_failed wininet_failed "
      "verify_not_enabled verify_wrong_server verify_pac_still_there restore_failed policy_per_machine "
      "policy_locked policy_per_machine_and_locked").split(u' ');
  EXPECT_EQ(hostCodes.size(), 83);
  for (const QString& code : hostCodes) produced.append(WindowsFailures::message(code, QString()));
  // Beyond the listed codes: no code at all, an unlisted code, and core_refused with no detail,
  // with a detail that has blanks and a line break, and with one partly in Chinese. Even the last
  // must leave no Chinese in the English text.
  produced += {
      WindowsFailures::message(QString(), QString()),
      WindowsFailures::message(QStringLiteral("odd_code"), QString()),
      WindowsFailures::message(QStringLiteral("core_refused"), QString()),
      WindowsFailures::message(QStringLiteral("core_refused"), QStringLiteral(" exit 1\n  at start ")),
      WindowsFailures::message(QStringLiteral("core_refused"), QStringLiteral("ACL 把写权限给了 Everyone")),
  };
  for (const QString& text : produced) {
    // Translates without hiding on purpose of the check: a notice in place of an unknown sentence
    // would contain no Chinese and let a missing row pass.
    const QString english = tr(en(), text);
    EXPECT_FALSE(CoreTexts::hasChinese(english)) << text.toStdString() << " -> " << english.toStdString();
  }
}

// The two entry points differ in the hide setting: for an English user coreText returns an unknown
// sentence as it is, and failureText replaces it with the notice. A Simplified Chinese user gets
// the raw text from failureText too, and a known sentence is translated as usual.
TEST(CoreTexts, FailureTextHidesWhatCoreTextKeeps) {
  const UiLocale english(QStringLiteral("en"));
  const QString raw = QStringLiteral("出现了未知的内部错误");
  EXPECT_EQ(VantorL10n::coreText(english, raw), raw);
  EXPECT_EQ(VantorL10n::failureText(english, raw), en().rawTextHidden());
  EXPECT_EQ(VantorL10n::failureText(UiLocale(QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")), raw), raw);
  EXPECT_EQ(VantorL10n::coreText(english, sentence(304)), QStringLiteral("Disconnected."));
}

// The update's texts that name a folder keep it, byte for byte, in every language.
TEST(CoreTexts, UpdateTextsNameTheirFolder) {
  // The path contains a space, dots and hyphens, so a match that stopped at one of them would lose
  // part of the folder.
  const QString folder = QStringLiteral("/home/u/Vantor 2/.vantor-update-old-20261201093000");
  EXPECT_EQ(tr(en(), UpdateTexts::forInstallFailure(QStringLiteral("leftoverFiles"), folder)),
            QStringLiteral("An earlier update that didn’t finish left files in ") + folder +
                QStringLiteral(", so the new version couldn’t be installed. Check that folder and move it away, then try "
                               "again, or download the new version from the website"));
  // Two folders joined by a comma are passed as one value and must come back as one, separator
  // included.
  const QString both = folder + QStringLiteral(", /home/u/Vantor 2/.vantor-update-done-20261202093000");
  for (const AppLocalizations* l10n : test::allCatalogues()) {
    SCOPED_TRACE(l10n->localeName().toStdString());
    // The wording differs by language, so just the presence of the unbroken path is checked, with
    // the reason printed on failure.
    for (const char* reason : {"lockFailed", "rollbackFailed"}) {
      EXPECT_TRUE(tr(*l10n, UpdateTexts::forInstallFailure(QLatin1String(reason), folder)).contains(folder)) << reason;
    }
    EXPECT_TRUE(tr(*l10n, UpdateTexts::forInstallFailure(QStringLiteral("leftovers"), both)).contains(both));
    // A folder the swap refuses is said as a folder that keeps updates off is.
    EXPECT_EQ(tr(*l10n, UpdateTexts::forInstallFailure(QStringLiteral("unsafeFolder"), folder)),
              l10n->updateFolderNotSafe(folder));
  }
}
