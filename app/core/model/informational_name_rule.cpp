/*
 * Tells notices from servers by the node's name alone. matches has split cut the name at its first
 * colon, checks the key's length in grapheme clusters, and only then searches the key for a
 * keyword. The value takes no part beyond having to be non-blank.
 */
#include "core/model/informational_name_rule.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <initializer_list>

#include "core/model/apple_text.h"

namespace vantor {

namespace {

bool isColon(QStringView cluster) {
  return cluster == u":" || cluster == u"\uFF1A" || cluster == u"\uFE55" || cluster == u"\uFE13";
}

bool holdsColon(const QString& text) {
  return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
    return c == u':' || c == u'\uFF1A' || c == u'\uFE55' || c == u'\uFE13';
  });
}

}  // namespace

std::optional<std::pair<QString, QString>> InformationalNameRule::split(const QString& name) {
  // Most names hold no colon at all: they are settled without segmenting
  // them into clusters, which costs far more than the scan.
  if (!holdsColon(name)) return std::nullopt;
  const QString text = AppleText::trimWhitespacesAndNewlines(name);
  if (text.isEmpty()) return std::nullopt;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = finder.toNextBoundary();
    // The finder gives -1 when it has no further boundary; the rest of the text then counts as one
    // cluster, so the loop always advances and ends.
    if (end <= start) end = text.size();
    // Whole clusters are compared, so a colon carrying a combining mark does not separate.
    if (isColon(QStringView(text).mid(start, end - start))) {
      QString key = AppleText::trimWhitespacesAndNewlines(text.left(start));
      QString value = AppleText::trimWhitespacesAndNewlines(text.mid(end));
      // The first colon decides: "a:b:c" gives "a" and "b:c", but ":b:c" gives none, with no
      // second try at the later colon.
      if (key.isEmpty() || value.isEmpty()) return std::nullopt;
      return std::make_pair(std::move(key), std::move(value));
    }
    start = end;
  }
  return std::nullopt;
}

bool InformationalNameRule::keyIsInformational(const QString& key) {
  static const std::initializer_list<QStringView> keywords = {
      u"剩余流量", u"套餐到期", u"到期时间", u"订阅到期", u"过期时间", u"距离下次重置", u"重置剩余",
      u"流量重置", u"订阅链接", u"剩余时间", u"remaining traffic", u"traffic reset", u"reset in", u"official site"};
  // Keywords must be listed in lower case, since only the key is lowered.
  const QString lower = key.toLower();
  for (QStringView w : keywords) {
    if (lower.contains(w)) return true;
  }
  return false;
}

bool InformationalNameRule::matches(const QString& name) {
  const auto pair = split(name);
  return pair && AppleText::graphemeLength(pair->first) <= kMaxKeyGraphemes && keyIsInformational(pair->first);
}

}  // namespace vantor
