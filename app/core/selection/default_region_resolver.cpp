#include "core/selection/default_region_resolver.h"

#include <QHash>
#include <QSet>
#include <QStringView>
#include <QTextBoundaryFinder>

#include <utility>

#include "core/model/apple_text.h"
#include "core/selection/flag_assets.h"

namespace vantor {

namespace {

QList<RegionEntry> buildTable() {
  auto e = [](const char16_t* code, std::initializer_list<const char16_t*> names,
              std::initializer_list<const char16_t*> tokens) {
    RegionEntry entry{QString::fromUtf16(code), {}, {}};
    for (const char16_t* n : names) entry.names.append(QString::fromUtf16(n));
    for (const char16_t* t : tokens) entry.tokens.append(QString::fromUtf16(t));
    return entry;
  };
  return {
      e(u"HK", {u"香港", u"HONGKONG", u"HONG KONG"}, {u"HK"}),
      e(u"TW", {u"台湾", u"台灣", u"臺灣", u"TAIWAN"}, {u"TW"}),
      e(u"JP", {u"日本", u"东京", u"東京", u"大阪", u"JAPAN", u"TOKYO", u"OSAKA"}, {u"JP"}),
      e(u"SG", {u"新加坡", u"狮城", u"獅城", u"SINGAPORE"}, {u"SG"}),
      e(u"US",
        {u"美国", u"美國", u"洛杉矶", u"洛杉磯", u"西雅图", u"西雅圖", u"圣何塞", u"聖何塞", u"UNITED STATES",
         u"LOS ANGELES", u"SEATTLE", u"SILICON VALLEY"},
        {u"US", u"USA"}),
      e(u"KR", {u"韩国", u"韓國", u"首尔", u"首爾", u"KOREA", u"SEOUL"}, {u"KR"}),
      e(u"GB", {u"英国", u"英國", u"伦敦", u"倫敦", u"UNITED KINGDOM", u"LONDON", u"BRITAIN"}, {u"UK", u"GB"}),
      e(u"DE", {u"德国", u"德國", u"法兰克福", u"法蘭克福", u"GERMANY", u"FRANKFURT"}, {u"DE"}),
      e(u"FR", {u"法国", u"法國", u"巴黎", u"FRANCE", u"PARIS"}, {u"FR"}),
      e(u"NL", {u"荷兰", u"荷蘭", u"阿姆斯特丹", u"NETHERLANDS", u"AMSTERDAM"}, {u"NL"}),
      e(u"RU", {u"俄罗斯", u"俄羅斯", u"莫斯科", u"RUSSIA", u"MOSCOW"}, {u"RU"}),
      e(u"CA", {u"加拿大", u"多伦多", u"多倫多", u"CANADA", u"TORONTO"}, {u"CA"}),
      e(u"AU", {u"澳大利亚", u"澳大利亞", u"悉尼", u"AUSTRALIA", u"SYDNEY"}, {u"AU"}),
      e(u"MO", {u"澳门", u"澳門", u"MACAO", u"MACAU"}, {u"MO"}),
      e(u"TR", {u"土耳其", u"TURKEY"}, {u"TR"}),
      e(u"ID", {u"印尼", u"印度尼西亚", u"雅加达", u"INDONESIA", u"JAKARTA"}, {u"ID"}),
      e(u"IN", {u"印度", u"孟买", u"孟買", u"INDIA", u"MUMBAI"}, {u"IN"}),
      e(u"BR", {u"巴西", u"圣保罗", u"聖保羅", u"BRAZIL"}, {u"BR"}),
      e(u"AR", {u"阿根廷", u"ARGENTINA"}, {u"AR"}),
      e(u"MY", {u"马来西亚", u"馬來西亞", u"吉隆坡", u"MALAYSIA"}, {u"MY"}),
      e(u"TH", {u"泰国", u"泰國", u"曼谷", u"THAILAND", u"BANGKOK"}, {u"TH"}),
      e(u"VN", {u"越南", u"VIETNAM"}, {u"VN"}),
      e(u"PH", {u"菲律宾", u"菲律賓", u"PHILIPPINES"}, {u"PH"}),
      e(u"AE", {u"迪拜", u"阿联酋", u"阿聯酋", u"DUBAI"}, {u"AE", u"UAE"}),
      e(u"SA",
        {u"沙特", u"沙烏地", u"沙地阿拉伯", u"利雅得", u"利雅德", u"吉达", u"吉達", u"SAUDI", u"RIYADH", u"JEDDAH"},
        {u"SA", u"KSA"}),
  };
}

char32_t firstCodePoint(QStringView cluster) {
  if (cluster.size() >= 2 && cluster[0].isHighSurrogate() && cluster[1].isLowSurrogate()) {
    return QChar::surrogateToUcs4(cluster[0], cluster[1]);
  }
  return cluster.isEmpty() ? 0 : cluster[0].unicode();
}

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// A code point that no cluster rule joins to its neighbours, regional
// indicators aside: in these blocks there are no combining or spacing marks,
// joiners, prepended marks, Hangul jamo or carriage returns. What node names
// are mostly made of: Latin, Han, common punctuation and symbols, emoji.
bool standsAlone(char32_t c) {
  if (c < 0x0300) return c != u'\r';
  if (c < 0x2000) return false;
  if (c < 0x2100) return (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E) || (c >= 0x2070 && c <= 0x20CF);
  if (c < 0x2C00) return true;
  if (c >= 0x3000 && c <= 0x3029) return true;
  if (c >= 0x3030 && c <= 0x303F) return true;
  if (c >= 0x3400 && c <= 0x4DBF) return true;
  if (c >= 0x4E00 && c <= 0x9FFF) return true;
  if (c >= 0xFF01 && c <= 0xFF60) return true;
  if (c >= 0x1F300 && c <= 0x1F3FA) return true;
  if (c >= 0x1F400 && c <= 0x1F64F) return true;
  if (c >= 0x1F680 && c <= 0x1F6FF) return true;
  if (c >= 0x1F900 && c <= 0x1F9FF) return true;
  return false;
}

// The clusters of a text made only of code points that stand alone and
// regional indicators: one code point each, the indicators in pairs from the
// start of each run of them. False, with nothing called, for any other text.
template <typename Fn>
bool forEachPlainGrapheme(QStringView text, Fn& fn) {
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate()) {
      if (i + 1 >= n || !text[i + 1].isLowSurrogate()) return false;
      const char32_t cp = QChar::surrogateToUcs4(c, text[i + 1]);
      if (!standsAlone(cp) && !isRegionalIndicator(cp)) return false;
      ++i;
    } else if (c.isSurrogate() || !standsAlone(c.unicode())) {
      return false;
    }
  }
  for (qsizetype i = 0; i < n;) {
    qsizetype length = 1;
    if (text[i].isHighSurrogate()) {
      length = 2;
      if (isRegionalIndicator(QChar::surrogateToUcs4(text[i], text[i + 1])) && i + 3 < n &&
          text[i + 2].isHighSurrogate() && isRegionalIndicator(QChar::surrogateToUcs4(text[i + 2], text[i + 3]))) {
        length = 4;
      }
    }
    fn(text.mid(i, length));
    i += length;
  }
  return true;
}

// Calls fn with each extended grapheme cluster of the text, in order.
template <typename Fn>
void forEachGrapheme(const QString& text, Fn fn) {
  if (text.isEmpty()) return;
  if (forEachPlainGrapheme(QStringView(text), fn)) return;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = finder.toNextBoundary();
    if (end <= start) end = text.size();
    fn(QStringView(text).mid(start, end - start));
    start = end;
  }
}

// Unicode Alphabetic or general category N. Qt's letter-or-number test covers
// the letters (Han included) and numbers; Alphabetic adds the circled and
// squared Latin letters, listed here, and combining marks, which never begin a
// cluster except at the very start or after a control character, so they are
// left out.
bool startsWord(char32_t c) {
  if (QChar::isLetterOrNumber(c)) return true;
  return (c >= 0x24B6 && c <= 0x24E9) || (c >= 0x1F130 && c <= 0x1F149) || (c >= 0x1F150 && c <= 0x1F169) ||
         (c >= 0x1F170 && c <= 0x1F189);
}

// Two regional indicators forming one flag; gives the lower-case code.
std::optional<QString> flagCodeOf(QStringView cluster) {
  if (cluster.size() != 4) return std::nullopt;
  if (!cluster[0].isHighSurrogate() || !cluster[1].isLowSurrogate() || !cluster[2].isHighSurrogate() ||
      !cluster[3].isLowSurrogate()) {
    return std::nullopt;
  }
  const char32_t a = QChar::surrogateToUcs4(cluster[0], cluster[1]);
  const char32_t b = QChar::surrogateToUcs4(cluster[2], cluster[3]);
  if (!isRegionalIndicator(a) || !isRegionalIndicator(b)) return std::nullopt;
  QString code;
  code.append(QChar(char16_t(u'a' + (a - 0x1F1E6))));
  code.append(QChar(char16_t(u'a' + (b - 0x1F1E6))));
  return code;
}

}  // namespace

const QList<RegionEntry>& DefaultRegionResolver::table() {
  static const QList<RegionEntry> entries = buildTable();
  return entries;
}

std::optional<QString> DefaultRegionResolver::regionCode(const QString& text) const {
  const QString upper = text.toUpper();
  // The first entry of the table with a name anywhere in the text, found in
  // one pass over the text instead of a search per name.
  const QList<RegionEntry>& entries = table();
  static const QHash<char16_t, QList<std::pair<qsizetype, QString>>> byFirstUnit = [&entries] {
    QHash<char16_t, QList<std::pair<qsizetype, QString>>> out;
    for (qsizetype i = 0; i < entries.size(); ++i) {
      for (const QString& name : entries[i].names) out[name.front().unicode()].append({i, name});
    }
    return out;
  }();
  qsizetype best = entries.size();
  const QStringView view(upper);
  for (qsizetype at = 0; at < view.size(); ++at) {
    const auto candidates = byFirstUnit.constFind(view[at].unicode());
    if (candidates == byFirstUnit.cend()) continue;
    for (const auto& [entry, name] : *candidates) {
      if (entry < best && view.mid(at).startsWith(name)) best = entry;
    }
  }
  if (best < entries.size()) return entries[best].code;

  QSet<QString> words;
  QString word;
  forEachGrapheme(upper, [&](QStringView cluster) {
    if (startsWord(firstCodePoint(cluster))) {
      word.append(cluster);
    } else if (!word.isEmpty()) {
      words.insert(word);
      word.clear();
    }
  });
  if (!word.isEmpty()) words.insert(word);
  if (words.isEmpty()) return std::nullopt;

  for (const RegionEntry& entry : table()) {
    for (const QString& token : entry.tokens) {
      if (words.contains(token)) return entry.code;
    }
  }
  return std::nullopt;
}

std::optional<QString> DefaultRegionResolver::countryCodeOf(const QString& name) const {
  std::optional<QString> flag;
  forEachGrapheme(name, [&](QStringView cluster) {
    if (!flag) flag = flagCodeOf(cluster);
  });
  if (flag) return flag;
  if (auto code = regionCode(name)) return code->toLower();
  return std::nullopt;
}

QString DefaultRegionResolver::nameWithoutFlag(const QString& name) const {
  QStringList words;
  QString word;
  forEachGrapheme(name, [&](QStringView cluster) {
    if (flagCodeOf(cluster)) return;
    const char32_t first = firstCodePoint(cluster);
    // This class leaves out the zero-width space, which joins like a letter.
    if (AppleText::isCharacterWhitespace(first)) {
      if (!word.isEmpty()) {
        words.append(word);
        word.clear();
      }
      return;
    }
    word.append(cluster);
  });
  if (!word.isEmpty()) words.append(word);
  const QString joined = words.join(u' ');
  return joined.isEmpty() ? name : joined;
}

NodeFlag DefaultRegionResolver::flagOf(const QString& name) const {
  std::optional<QString> code = countryCodeOf(name);
  if (!FlagAssets::has(code)) code.reset();
  return NodeFlag{code, nameWithoutFlag(name)};
}

}  // namespace vantor
