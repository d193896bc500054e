/*
 * Checks the generated message catalogues against a JSON reference and a set of literal texts. The
 * counts of keys and rows are pinned first; then reference texts are rendered by key name, with
 * arguments passed as strings, and compared with the reference text after its placeholders are
 * filled by hand. Core rows are walked by index beside the reference's core list, so the two must
 * keep the same order. The remaining tests pin relations between catalogues, such as Traditional
 * Chinese falling back to Simplified, and exact sentences in several languages. The tests share no
 * mutable state and can run in whatever order.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <map>

#include "l10n/generated/app_localizations.h"
#include "l10n/generated/core_text_rows.h"
#include "l10n/generated/message_keys.h"
#include "l10n_fixture.h"
#include "support/qt_printers.h"

using namespace vantor;
using namespace vantor::test;

namespace {

// The get call throws if the JSON value is not a string, so a reference entry of the wrong shape
// fails the test instead of reading as empty text.
QString qs(const nlohmann::json& j) { return QString::fromStdString(j.get<std::string>()); }

// Counts that reach each plural category, per language.
const std::map<std::string, std::map<std::string, QList<int>>> kCountsByCategory = {
    {"en", {{"one", {1}}, {"other", {0, 2, 1000000}}}},
    {"de", {{"one", {1}}, {"other", {0, 2}}}},
    {"es", {{"one", {1}}, {"other", {0, 2, 1000000}}}},
    {"fr", {{"one", {0, 1}}, {"other", {2, 1000000}}}},
    {"pt", {{"one", {0, 1}}, {"other", {2, 2000000}}}},
    {"ru", {{"one", {1, 21}}, {"few", {2, 24}}, {"many", {0, 5, 11, 112}}}},
};

// Replaces every occurrence of the braced name, so a template that uses a placeholder twice is
// filled in both places. The name comes without braces: "{n} s" with name "n" and value "41" gives
// "41 s". The template is taken by value, which leaves the caller's string as it was.
QString filled(QString tpl, const QString& name, const QString& value) {
  return tpl.replace(u'{' + name + u'}', value);
}

}  // namespace

// These numbers tie together: 647 getters and 112 methods make 759 keys, and the arities 99 + 11 +
// 2 make the same 112. Adding or removing a message means changing both the total and the matching
// part.
TEST(Catalogue, KeyAndRowCounts) {
  int getters = 0, methods = 0, withIntegers = 0;
  std::map<std::size_t, int> byArity;
  for (const MessageKey& key : messageKeys()) {
    if (key.params.empty()) {
      ++getters;
      continue;
    }
    ++methods;
    ++byArity[key.params.size()];
    // A key counts once here, however many integer parameters it has.
    if (std::any_of(key.params.begin(), key.params.end(), [](const MessageParam& p) { return p.integer; }))
      ++withIntegers;
  }
  // The reference's 747 keys and our own twelve (own_keys.json).
  EXPECT_EQ(messageKeys().size(), 759u);
  EXPECT_EQ(getters, 647);
  EXPECT_EQ(methods, 112);
  EXPECT_EQ(withIntegers, 8);
  EXPECT_EQ(byArity, (std::map<std::size_t, int>{{1, 99}, {2, 11}, {3, 2}}));

  const auto rows = coreTextRows();
  const QRegularExpression placeholder(QStringLiteral(R"(\{(\w+)\})"));
  // This counts rows, not placeholders: a source that names two values adds one. The rest, 407 -
  // 78 = 329, are fixed sentences.
  const auto withPlaceholders =
      std::count_if(rows.begin(), rows.end(), [&](const CoreTextRow& r) { return placeholder.match(r.source).hasMatch(); });
  // The reference's 398 rows and our own nine.
  EXPECT_EQ(rows.size(), 407u);
  EXPECT_EQ(withPlaceholders, 78);
  EXPECT_EQ(rows.size() - withPlaceholders, 329u);
  EXPECT_EQ(referenceTexts()["zhHantFallbacks"].size(), 38u);
}

// Every text the reference gives, in every language it gives it, is what the catalogue says.
TEST(Catalogue, AnswersEveryReferenceText) {
  // Counts comparisons so that the last check can tell a real pass from loops that ran over an
  // empty reference.
  int checked = 0;
  for (const auto& rec : referenceTexts()["keys"]) {
    const QString name = qs(rec["key"]);
    const MessageKey& key = messageKey(name);
    for (const auto& [lang, text] : rec["texts"].items()) {
      QStringList locales{QString::fromStdString(lang)};
      // Each Portuguese text is held against both Portuguese catalogues, since Brazilian
      // Portuguese must give the same wording.
      if (lang == "pt") locales << QStringLiteral("pt_BR");
      for (const QString& locale : locales) {
        const AppLocalizations& l10n = catalogueNamed(locale);
        SCOPED_TRACE((name + u' ' + locale).toStdString());
        if (rec["kind"] == "plural") {
          const auto& forms = text;
          // With a single form there is no category to choose, so one count is enough and 7 stands
          // for them all.
          if (forms.size() == 1) {
            EXPECT_EQ(key.render(l10n, {QStringLiteral("7")}), filled(qs(forms["other"]), key.params[0].name.toString(), "7"));
            ++checked;
            continue;
          }
          // A language with more than one plural form must have an entry in kCountsByCategory,
          // because at() throws otherwise. Its categories must also be those the reference lists.
          // For Russian, 21 must pick "one" like 1, while 11 must pick "many" although it ends in
          // 1 too.
          for (const auto& [category, counts] : kCountsByCategory.at(lang)) {
            for (int count : counts) {
              const QString number = QString::number(count);
              EXPECT_EQ(key.render(l10n, {number}), filled(qs(forms[category]), key.params[0].name.toString(), number))
                  << count;
              ++checked;
            }
          }
          continue;
        }
        QStringList args;
        QString expected = text.is_object() ? qs(text["other"]) : qs(text);
        // Integer arguments become 41, 42 and so on, so two integers in one message differ and
        // swapped parameters show up as a wrong text.
        int n = 40;
        for (const MessageParam& p : key.params) {
          if (p.integer) {
            args << QString::number(++n);
            expected = filled(expected, p.name.toString(), args.back());
          } else {
            // A text parameter is given its own placeholder as value, so the expected sentence
            // needs no filling: passing "{name}" for name must give the reference text back as
            // written.
            args << u'{' + p.name.toString() + u'}';
          }
        }
        EXPECT_EQ(key.render(l10n, args), expected);
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 2000);
}

TEST(Catalogue, CoreRowsCallTheirKeysWithTheirPlaceholders) {
  const AppLocalizations& zh = appLocalizationsZh();
  const QRegularExpression placeholder(QStringLiteral(R"(\{(\w+)\})"));
  const auto& reference = referenceTexts()["core"];
  // A fatal check, because the loop below indexes the rows with the reference's size.
  ASSERT_EQ(reference.size(), coreTextRows().size());
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const CoreTextRow& row = coreTextRows()[i];
    EXPECT_EQ(row.key.toString(), qs(reference[i]["key"]));
    EXPECT_EQ(row.source.toString(), qs(reference[i]["source"]));
    // Simplified Chinese gives back the source with the placeholders filled as passed.
    QStringList names;
    // Collects each name once, in order of first appearance, which is the order localize takes its
    // arguments in. A source that says {apps} twice therefore gets one argument, not two.
    for (const auto& m : placeholder.globalMatch(row.source)) {
      if (!names.contains(m.captured(1))) names << m.captured(1);
    }
    QStringList args;
    for (const QString& name : names) args << u'{' + name + u'}';
    EXPECT_EQ(row.localize(zh, args), row.source.toString()) << i;
  }
  // One argument fills both places where the English sentence names the app.
  EXPECT_EQ(coreTextRows()[282].localize(appLocalizationsEn(), {QStringLiteral("LetsVPN")}),
            QStringLiteral("“LetsVPN” is using its virtual network adapter, so Vantor can’t connect at the same time. "
                           "Disconnect in LetsVPN first, then connect Vantor."));
}

// Several getters must share one wording within each catalogue. Translating one of a pair without
// the other fails here, with the locale's name in the trace.
TEST(Catalogue, SameNamesAndSharedTextsEverywhere) {
  for (const AppLocalizations* l10n : allCatalogues()) {
    SCOPED_TRACE(l10n->localeName().toStdString());
    EXPECT_EQ(l10n->appName(), QStringLiteral("Vantor 岫珀"));
    EXPECT_EQ(l10n->appNameShort(), QStringLiteral("岫珀"));
    EXPECT_EQ(l10n->diagCopied(), l10n->terminalProxyCopied());
    EXPECT_EQ(l10n->checkRowSubscriptions(), l10n->detailInfo());
    EXPECT_EQ(l10n->checkRowChecking(), l10n->coreCheckChecking());
    EXPECT_EQ(l10n->corePlanExpired(), l10n->notifyExpiredBodyUnnamed());
    EXPECT_EQ(l10n->coreCheckSubExpired(), l10n->notifyExpiredTitle());
    EXPECT_EQ(l10n->coreCheckBusy(), l10n->nativeWinStatusStarting());
  }
  const AppLocalizations& zhHant = appLocalizationsZhHant();
  EXPECT_EQ(zhHant.tooltipMinimize(), QStringLiteral("最小化"));
  EXPECT_EQ(zhHant.homeSelectedServer(QStringLiteral("東京 01")), QStringLiteral("已選 東京 01"));
  EXPECT_EQ(zhHant.macMenuFindEllipsis(), QStringLiteral("尋找⋯"));
  EXPECT_EQ(appLocalizationsDe().macMenuSettings(), QStringLiteral("Einstellungen …"));
  EXPECT_TRUE(appLocalizationsZh().macUpdateAdminPrompt().startsWith(QStringLiteral("Vantor 岫珀")));
  // For these keys Traditional Chinese must answer with the Simplified text. The first argument is
  // "3" so that it also suits an integer parameter, and "{x}" shows that a value looking like a
  // placeholder is treated alike by both catalogues.
  for (const auto& name : referenceTexts()["zhHantFallbacks"]) {
    const QString key = qs(name);
    const QStringList args = messageKey(key).params.empty() ? QStringList{} : QStringList{"3", "{x}"};
    EXPECT_EQ(render(zhHant, key, args), render(appLocalizationsZh(), key, args)) << key.toStdString();
  }
}

// Three arguments cover the largest arity, and keys that take fewer get the same list, so render
// has to accept surplus arguments. The first values 0, 1 and 1000000 reach both sides of the
// Portuguese plural split, where 0 and 1 are "one".
TEST(Catalogue, BrazilianPortugueseIsPortugueseForEveryKey) {
  const QStringList args{QStringLiteral("0"), QStringLiteral("{b}"), QStringLiteral("{c}")};
  for (const MessageKey& key : messageKeys()) {
    for (const QStringList& a : {args, QStringList{"1", "x", "y"}, QStringList{"1000000", "", ""}}) {
      EXPECT_EQ(key.render(appLocalizationsPtBr(), a), key.render(appLocalizationsPt(), a)) << key.key.toString().toStdString();
    }
  }
  // The texts are shared, but the catalogue still reports its own locale name.
  EXPECT_EQ(appLocalizationsPtBr().localeName(), QStringLiteral("pt_BR"));
}

// Values are inserted without padding, trimming or rounding: "05" keeps its zero, 0 minutes is
// still written out and -1 keeps its sign. Units, quotation marks and spacing come from the
// catalogue, so the same call differs by language.
TEST(Catalogue, ArgumentsGoInAsGiven) {
  const AppLocalizations& en = appLocalizationsEn();
  const AppLocalizations& ja = appLocalizationsJa();
  EXPECT_EQ(en.durationMinutesSeconds(3, QStringLiteral("05")), QStringLiteral("3 min 05 s"));
  EXPECT_EQ(appLocalizationsZh().durationMinutesSeconds(3, QStringLiteral("05")), QStringLiteral("3 分 05 秒"));
  EXPECT_EQ(en.durationHoursMinutes(2, 0), QStringLiteral("2 h 0 min"));
  EXPECT_EQ(appLocalizationsKo().durationSeconds(7), QStringLiteral("7초"));
  EXPECT_EQ(en.durationSeconds(-1), QStringLiteral("-1 s"));
  EXPECT_EQ(en.homeStatusSemantics(QStringLiteral("Connected"), QStringLiteral("Tokyo")),
            QStringLiteral("Connected, Tokyo. Show current server"));
  EXPECT_EQ(ja.homeStatusSemantics(QStringLiteral("接続済み"), QStringLiteral("東京")),
            QStringLiteral("接続済み、東京。現在のサーバーを表示"));
  EXPECT_EQ(appLocalizationsZh().groupSelected(QStringLiteral("A")), QStringLiteral("已选：A"));
  EXPECT_EQ(appLocalizationsZh().homeSelectedServer(QStringLiteral("A")), QStringLiteral("已选 A"));
  EXPECT_EQ(en.groupSelected(QStringLiteral("A")), QStringLiteral("Selected: A"));
  EXPECT_EQ(ja.updatedAt(QStringLiteral("08:05")), QStringLiteral("08:05 に更新"));
  EXPECT_EQ(appLocalizationsKo().updatedAt(QStringLiteral("08:05")), QStringLiteral("08:05 업데이트"));
  EXPECT_EQ(appLocalizationsZh().detailServerCountValue(12), QStringLiteral("12 条"));
  EXPECT_EQ(appLocalizationsRu().detailServerCountValue(12), QStringLiteral("12"));
  EXPECT_EQ(en.terminalProxyMacPortNote("12450", "12451", "12459"),
            QStringLiteral("If port 12450 is taken by another app, Vantor moves to a free one between 12451 and 12459, "
                           "and the port shown here may be wrong."));
  EXPECT_TRUE(ja.terminalProxyMacPortNote("12450", "12451", "12459").contains(QStringLiteral("12451～12459")));
  EXPECT_EQ(appLocalizationsFr().diagKernel(QStringLiteral("1.9")), QStringLiteral("Noyau : 1.9"));
  EXPECT_EQ(appLocalizationsDe().removeConfirm(QStringLiteral("X")), QStringLiteral("„X“ und seine Server entfernen?"));
  EXPECT_EQ(appLocalizationsFr().removeConfirm(QStringLiteral("X")), QStringLiteral("Supprimer « X » et ses serveurs ?"));
  EXPECT_EQ(en.removeConfirm(QStringLiteral("X")), QStringLiteral("Remove “X” and its servers?"));
  EXPECT_EQ(ja.removeConfirm(QStringLiteral("X")), QStringLiteral("「X」とそのサーバーを削除しますか？"));
  // Whatever the argument, it is inserted once and nothing else is touched.
  const QString loneSurrogate(QChar(0xD800));
  // A null string leaves the quotes empty, "{name}" must not be expanded a second time, an
  // unpaired surrogate must survive, and outer blanks are kept.
  for (const QString& odd : {QString(), QStringLiteral("{name}"), loneSurrogate, QStringLiteral(" x ")}) {
    EXPECT_EQ(en.removeConfirm(odd), QStringLiteral("Remove “") + odd + QStringLiteral("” and its servers?"));
  }
  // English leaves the reason out and points to the log, while Traditional Chinese appends it. A
  // caller can't count on the argument being shown.
  EXPECT_EQ(en.coreCoreRefused(QStringLiteral("helper said no")),
            QStringLiteral("The connection service refused to start — see the diagnostic log for details."));
  EXPECT_EQ(appLocalizationsZhHant().coreCoreRefused(QStringLiteral("x")), QStringLiteral("連線服務拒絕啟動。x"));
  EXPECT_EQ(appLocalizationsDe().commonClose(), QStringLiteral("Schließen"));
  EXPECT_EQ(appLocalizationsEs().commonClose(), QStringLiteral("Cerrar"));
  EXPECT_EQ(ja.commonClose(), QStringLiteral("閉じる"));
}

TEST(Catalogue, ConnectionCheckTextsInEnglish) {
  const AppLocalizations& en = appLocalizationsEn();
  EXPECT_EQ(en.checkIntro(), QStringLiteral("Having trouble connecting? Run a check"));
  EXPECT_EQ(en.checkRowNetwork(), QStringLiteral("Local Network"));
  EXPECT_EQ(en.checkRowSubscriptions(), QStringLiteral("Subscription info"));
  EXPECT_EQ(en.checkRowServer(), QStringLiteral("Current server"));
  EXPECT_EQ(en.checkWaiting(), QStringLiteral("Not checked"));
  EXPECT_EQ(en.checkStart(), QStringLiteral("Start Check"));
  EXPECT_EQ(en.checkRunning(), QStringLiteral("Checking your connection"));
  EXPECT_EQ(en.checkRowChecking(), QStringLiteral("Checking…"));
  EXPECT_EQ(en.checkRowProxy(), QStringLiteral("Proxy connection"));
  EXPECT_EQ(en.checkRerun(), QStringLiteral("Check Again"));
}

TEST(Catalogue, GettersStayWithinTheirBytes) {
  // A getter hands out the same constant each time: no copy, no allocation.
  const AppLocalizations& fr = appLocalizationsFr();
  // Compares addresses, not characters. Both results are alive during the comparison, so two
  // separately allocated copies could not share one address.
  EXPECT_EQ(fr.homeWait().constData(), fr.homeWait().constData());
}
