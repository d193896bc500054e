/*
 * Translates finished Chinese messages by recognising them against a table. Rows without
 * placeholders are found by hash; rows with placeholders act as patterns, and what they capture
 * goes to the row's renderer. CoreTexts::localize asks the cache first, then a Translator tries
 * the whole text, its lines, its segments and its sentences, and runs the same steps on captures
 * that are messages themselves. Index and matches hold row numbers into coreTextEntries(), so that
 * list must keep its order.
 */
#include "l10n/core_texts.h"

#include <algorithm>
#include <optional>

#include "l10n/generated/app_localizations.h"
#include "l10n/generated/core_text_rows.h"

namespace vantor {

namespace {

const QString kSegment = QStringLiteral(" · ");
constexpr QChar kFullStop = u'。';
constexpr qsizetype kCacheLimit = 512;
// Values nested deeper than this are left as they are; real messages nest two or three.
constexpr int kMaxNesting = 16;

bool isWordChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

struct Placeholder {
  qsizetype start;
  qsizetype end;
  QString name;
};

// The matches of "\{(\w+)\}" (ASCII word characters), in order.
QList<Placeholder> placeholdersIn(QStringView text) {
  QList<Placeholder> out;
  qsizetype pos = 0;
  while ((pos = text.indexOf(u'{', pos)) >= 0) {
    qsizetype end = pos + 1;
    while (end < text.size() && isWordChar(text[end])) ++end;
    if (end > pos + 1 && end < text.size() && text[end] == u'}') {
      out.append({pos, end + 1, text.mid(pos + 1, end - pos - 1).toString()});
      pos = end + 1;
    } else {
      // Moving on by one character lets an inner brace start a match: "{{name}" still yields name,
      // from 1 to 7.
      ++pos;
    }
  }
  return out;
}

// Values under these names are core messages themselves and are translated again.
bool translatedAgain(const QString& name) {
  // The prefix test also takes in numbered names such as reason2.
  return name.startsWith(u"reason") || name == u"duration" || name == u"span" || name == u"apps";
}

// A row with placeholders, ready for matching: literal pieces around the captures.
struct Pattern {
  // Position in coreTextEntries().
  int row = 0;
  QStringList pieces;            // one more than captures
  QStringList names;             // per capture
  QList<bool> multiLine;         // per capture: may span lines
  qsizetype literalLength = 0;
  // When false, the row ends in some other literal and cannot match a sentence cut off at a full
  // stop.
  bool endsWithFullStopOrCapture = false;
};

struct Index {
  QHash<QString, int> exact;
  // Lets matchAmong skip the copy and the hash for texts longer than any exact row.
  qsizetype longestExact = 0;
  QList<Pattern> patterns;  // in the order they are tried
};

const Index& index() {
  static const Index built = [] {
    Index idx;
    const QList<CoreTextEntry>& entries = coreTextEntries();
    for (int row = 0; row < entries.size(); ++row) {
      const QString& source = entries[row].source();
      const QList<Placeholder> found = placeholdersIn(source);
      if (found.isEmpty()) {
        // For a repeated source the first row wins; a plain insert would put the later one in its
        // place.
        if (!idx.exact.contains(source)) idx.exact.insert(source, row);
        idx.longestExact = std::max(idx.longestExact, source.size());
        continue;
      }
      Pattern p;
      p.row = row;
      qsizetype last = 0;
      for (const Placeholder& ph : found) {
        p.pieces.append(source.mid(last, ph.start - last));
        p.names.append(ph.name);
        p.multiLine.append(translatedAgain(ph.name));
        last = ph.end;
      }
      p.pieces.append(source.mid(last));
      for (const QString& piece : p.pieces) p.literalLength += piece.size();
      p.endsWithFullStopOrCapture = p.pieces.back().isEmpty() || p.pieces.back().endsWith(kFullStop);
      idx.patterns.append(std::move(p));
    }
    // More literal text goes first, so a specific row beats a general one; ties go to fewer
    // captures, then to table order, which the stable sort keeps. Of "ab{x}" and "a{x}" the first
    // is tried first, so "abc" gives x = "c" and not "bc".
    std::stable_sort(idx.patterns.begin(), idx.patterns.end(), [](const Pattern& a, const Pattern& b) {
      if (a.literalLength != b.literalLength) return a.literalLength > b.literalLength;
      return a.names.size() < b.names.size();
    });
    return idx;
  }();
  return built;
}

// Whether position at may be taken into a capture: never where " · " begins, and for a
// single-line capture never a line feed.
bool consumable(QStringView text, qsizetype at, bool multiLine) {
  // Holds for multi-line captures too, so a row cannot swallow the segments that follow it.
  // Callers make sure that at lies inside the text.
  if (text.mid(at).startsWith(kSegment)) return false;
  return multiLine || text[at] != u'\n';
}

// Lazy captures, leftmost-shortest first, the whole text anchored.
bool matchFrom(const Pattern& p, QStringView text, qsizetype pos, int capture, QList<QStringView>& values) {
  const QString& next = p.pieces[capture + 1];
  const bool multiLine = p.multiLine[capture];
  if (capture == p.names.size() - 1) {
    // The last capture must reach the closing piece, so its end is computed, not searched. The
    // check end < pos refuses overlapping pieces: "ab{x}b" on "ab" has pos 2 and end 1.
    const qsizetype end = text.size() - next.size();
    if (end < pos || !text.mid(end).startsWith(next)) return false;
    for (qsizetype at = pos; at < end; ++at) {
      if (!consumable(text, at, multiLine)) return false;
    }
    values[capture] = text.mid(pos, end - pos);
    return true;
  }
  // Takes the shortest capture first and lengthens it when the rest of the pattern fails.
  // "a{x}-{y}" on "a1-2-3" gives x = "1" and y = "2-3".
  for (qsizetype end = pos;; ++end) {
    if (text.mid(end).startsWith(next)) {
      values[capture] = text.mid(pos, end - pos);
      if (matchFrom(p, text, end + next.size(), capture + 1, values)) return true;
    }
    if (end == text.size() || !consumable(text, end, multiLine)) return false;
  }
}

bool matchPattern(const Pattern& p, QStringView text, QList<QStringView>& values) {
  // Rejects most rows cheaply, and is needed as well: matchFrom starts behind the first piece
  // without checking it.
  if (!text.startsWith(p.pieces.front()) || !text.endsWith(p.pieces.back())) return false;
  values.resize(p.names.size());
  return matchFrom(p, text, p.pieces.front().size(), 0, values);
}

struct Match {
  int row;
  QHash<QString, QString> args;
};

// Without candidates all patterns are tried, in index order. Exact rows are looked up in both
// cases.
std::optional<Match> matchAmong(QStringView text, const QList<const Pattern*>* candidates) {
  const Index& idx = index();
  if (text.size() <= idx.longestExact) {
    const auto it = idx.exact.constFind(text.toString());
    if (it != idx.exact.constEnd()) return Match{it.value(), {}};
  }
  QList<QStringView> values;
  const auto tryOne = [&](const Pattern& p) -> std::optional<Match> {
    if (!matchPattern(p, text, values)) return std::nullopt;
    Match m{p.row, {}};
    // Copies the views, so the match does not depend on the text's lifetime. For a name that
    // occurs twice the later capture replaces the earlier.
    for (int i = 0; i < p.names.size(); ++i) m.args.insert(p.names[i], values[i].toString());
    return m;
  };
  if (candidates) {
    for (const Pattern* p : *candidates) {
      if (auto m = tryOne(*p)) return m;
    }
  } else {
    for (const Pattern& p : idx.patterns) {
      if (auto m = tryOne(p)) return m;
    }
  }
  return std::nullopt;
}

// Translates one text for one catalogue, which must outlive it. The methods that return an
// optional give none when they recognise nothing; the caller then falls back to leaf.
class Translator {
 public:
  Translator(const AppLocalizations& l10n, bool hide) : m_l10n(l10n), m_hide(hide) {}

  std::optional<QString> localize(QStringView text) const {
    if (auto whole = full(text)) return whole;
    // Lines are split before segments, and segments before sentences. The parts no longer hold the
    // separator, so each recursion reaches a finer step and comes to an end.
    if (text.contains(u'\n')) return byParts(text, u"\n");
    if (text.contains(kSegment)) return byParts(text, kSegment);
    return bySentences(text);
  }

  QString leaf(QStringView text, bool reason = false) const {
    const QString& locale = m_l10n.localeName();
    // Text stays unchanged unless hiding is on, the catalogue is not Chinese and the text holds
    // Chinese.
    if (!m_hide || locale.startsWith(u"zh") || !CoreTexts::hasChinese(text)) return text.toString();
    const QString notice = reason ? m_l10n.rawTextHiddenReason() : m_l10n.rawTextHidden();
    qsizetype at = 0;
    while (at < text.size() && isEcmaSpace(text[at])) ++at;
    // A leading colon ties the text to what stands before it, so the colon is kept in front of the
    // notice, full-width for Japanese.
    if (at < text.size() && (text[at] == u'：' || text[at] == u':')) {
      return (locale.startsWith(u"ja") ? QStringLiteral("：") : QStringLiteral(": ")) + notice;
    }
    return notice;
  }

 private:
  // Differs from QChar::isSpace, which accepts U+0085 and refuses U+FEFF.
  static bool isEcmaSpace(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0d) || u == 0x20 || u == 0xa0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200a) ||
           u == 0x2028 || u == 0x2029 || u == 0x202f || u == 0x205f || u == 0x3000 || u == 0xfeff;
  }

  std::optional<QString> full(QStringView text, const QList<const Pattern*>* candidates = nullptr) const {
    std::optional<Match> m = matchAmong(text, candidates);
    if (!m) return std::nullopt;
    ++m_depth;
    for (auto it = m->args.begin(); it != m->args.end(); ++it) {
      if (!translatedAgain(it.key())) continue;
      // The outermost row runs at depth 1, so rows at depths 1 to 15 have their values translated.
      // A row at depth 16 hands them to leaf, which ends the recursion.
      std::optional<QString> inner = m_depth < kMaxNesting ? localize(it.value()) : std::nullopt;
      it.value() = inner ? *inner : leaf(it.value(), true);
    }
    --m_depth;
    return coreTextEntries()[m->row].localize(m_l10n, m->args);
  }

  std::optional<QString> byParts(QStringView text, QStringView separator) const {
    QStringList before;
    QStringList after;
    for (QStringView part : text.split(separator)) {
      before.append(part.toString());
      std::optional<QString> translated = localize(part);
      after.append(translated ? *translated : leaf(part));
    }
    // Several hidden parts would repeat the same notice; only the first is kept. Notices with a
    // colon in front differ from it and stay.
    after = dedupeHidden(after);
    // Compared with the original parts to tell whether anything was translated or hidden at all.
    if (after == before) return std::nullopt;
    return after.join(separator);
  }

  QStringList dedupeHidden(const QStringList& items) const {
    const QString hidden = m_l10n.rawTextHidden();
    QStringList kept;
    bool seen = false;
    for (const QString& item : items) {
      if (item == hidden) {
        if (seen) continue;
        seen = true;
      }
      kept.append(item);
    }
    return kept;
  }

  // Splits after the last full stop whose leading part is one whole row; the rest is
  // translated the same way, as a loop rather than a recursion per sentence.
  std::optional<QString> bySentences(QStringView text) const {
    QStringList leading;
    QString tail;
    QStringView rest = text;
    while (true) {
      std::optional<QString> first;
      qsizetype cut = -1;
      // Built anew for each rest, since the first piece must fit its new beginning; it saves
      // trying every pattern at every full stop.
      const QList<const Pattern*> candidates = sentenceCandidates(rest);
      // Runs backwards to find the longest leading part: for "甲。乙。丙" it tries "甲。乙。" at i = 3,
      // then "甲。" at i = 1. The last character is left out because the whole of rest has been
      // tried already.
      for (qsizetype i = rest.size() - 2; i >= 1; --i) {
        if (rest[i] != kFullStop) continue;
        first = full(rest.left(i + 1), &candidates);
        if (first) {
          cut = i + 1;
          break;
        }
      }
      // On the first pass none leaves the whole text to the caller. Later only the remainder goes
      // to leaf, so the sentences already translated are kept.
      if (cut < 0) {
        if (leading.isEmpty()) return std::nullopt;
        tail = leaf(rest);
        break;
      }
      leading.append(*first);
      // At least two characters go and at least one remains, so the loop ends and rest is never
      // empty.
      rest = rest.mid(cut);
      if (std::optional<QString> whole = full(rest)) {
        tail = *whole;
        break;
      }
    }
    QString joined = tail;
    for (qsizetype i = leading.size() - 1; i >= 0; --i) joined = joinSentences(leading[i], joined);
    return joined;
  }

  // The patterns that can match a leading part of text ending in a full stop.
  static QList<const Pattern*> sentenceCandidates(QStringView text) {
    QList<const Pattern*> out;
    for (const Pattern& p : index().patterns) {
      // The pointers stay valid because the index is static and not changed once built.
      if (p.endsWithFullStopOrCapture && text.startsWith(p.pieces.front())) out.append(&p);
    }
    return out;
  }

  QString joinSentences(const QString& first, const QString& rest) const {
    const QString& locale = m_l10n.localeName();
    // Chinese and Japanese sentences follow each other without a space; elsewhere one is added
    // unless either side brings it.
    if (locale.startsWith(u"zh") || locale.startsWith(u"ja")) return first + rest;
    if (first.endsWith(u' ') || rest.startsWith(u' ')) return first + rest;
    return first + u' ' + rest;
  }

  const AppLocalizations& m_l10n;
  bool m_hide;
  // Counts the rows being rendered inside one another; full raises and lowers it in pairs, so it
  // is 0 again between texts.
  mutable int m_depth = 0;
};

QHash<QString, QHash<QString, QString>>& caches() {
  static QHash<QString, QHash<QString, QString>> maps;
  return maps;
}

}  // namespace

CoreTextEntry::CoreTextEntry(QString source, Render render) : m_source(std::move(source)), m_render(render) {}

QStringList CoreTextEntry::placeholders() const {
  QStringList names;
  for (const Placeholder& p : placeholdersIn(m_source)) names.append(p.name);
  return names;
}

QString CoreTextEntry::localize(const AppLocalizations& l10n, const QHash<QString, QString>& args) const {
  QStringList ordered;
  for (const QString& name : placeholders()) {
    // A repeated name takes one position: "{a} {b} {a}" passes two values, a then b.
    if (!ordered.contains(name)) ordered.append(name);
  }
  QStringList values;
  for (const QString& name : ordered) values.append(args.value(name));
  return m_render(l10n, values);
}

const QList<CoreTextEntry>& coreTextEntries() {
  static const QList<CoreTextEntry> entries = [] {
    QList<CoreTextEntry> out;
    // Keeps the row order, on which the numbers in Pattern and Match rely.
    for (const CoreTextRow& row : coreTextRows()) out.append(CoreTextEntry(row.source.toString(), row.localize));
    return out;
  }();
  return entries;
}

QString CoreTexts::localize(const AppLocalizations& l10n, const QString& text, bool hideRawChinese) {
  // Only the exact name "zh" returns early, since the messages are already in that language; other
  // names that begin with zh go on.
  if (text.isEmpty() || l10n.localeName() == u"zh") return text;
  // Hiding changes the result, so it has a cache of its own. The reference is used until the
  // insert below; adding another key to the outer map before that could move it.
  QHash<QString, QString>& cache =
      caches()[hideRawChinese ? l10n.localeName() + QStringLiteral("/hide") : l10n.localeName()];
  const auto hit = cache.constFind(text);
  if (hit != cache.constEnd()) return hit.value();
  const Translator translator(l10n, hideRawChinese);
  std::optional<QString> result = translator.localize(text);
  const QString out = result ? *result : translator.leaf(text);
  // Checked before the insert, so a cache grows to 513 entries at most and then starts again from
  // empty.
  if (cache.size() > kCacheLimit) cache.clear();
  cache.insert(text, out);
  return out;
}

bool CoreTexts::hasChinese(QStringView text) {
  QString rest = text.toString();
  // The name's own characters are ideographs, so a translated text that mentions it would
  // otherwise count as Chinese.
  rest.remove(QStringLiteral("岫珀"));
  for (QChar c : rest) {
    const char16_t u = c.unicode();
    if ((u >= 0x4e00 && u <= 0x9fff) || (u >= 0x3400 && u <= 0x4dbf)) return true;
  }
  return false;
}

qsizetype CoreTexts::cachedCount(const QString& cacheKey) {
  // A lookup that, unlike operator[], creates no empty cache for an unknown key.
  const auto it = caches().constFind(cacheKey);
  return it == caches().constEnd() ? 0 : it->size();
}

QList<int> CoreTexts::patternOrder() {
  QList<int> rows;
  for (const Pattern& p : index().patterns) rows.append(p.row);
  return rows;
}

}  // namespace vantor
