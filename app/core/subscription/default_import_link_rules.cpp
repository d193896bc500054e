/*
 * Sorts link and QR text by comparing its parts with fixed tables, and shortens a link for
 * display. A deep link goes through three gates: it must parse, its lower-cased scheme and action
 * must stand in one row of the import table, and its url parameter must be an address the app can
 * fetch. Each gate has its own error text. The steps share no state, so calls can come in any
 * order.
 */
#include "core/subscription/default_import_link_rules.h"

#include <QStringList>

#include <array>

#include "core/model/apple_text.h"
#include "core/subscription/subscription_url.h"
#include "core/model/text_codecs.h"

namespace vantor {

namespace {

// Values must be lower case, since the text compared with them has been lower-cased.
struct ImportForm {
  QStringView scheme;
  QStringView action;
};

constexpr std::array<ImportForm, 3> kImportForms{{
    {u"vantor", u"import"},
    {u"clash", u"install-config"},
    {u"sing-box", u"import-remote-profile"},
}};

// Lower case for the same reason; a new entry also needs the array size raised, or the code does
// not compile.
constexpr std::array<QStringView, 19> kSingleNodeSchemes{
    u"ss",       u"ssr",   u"vmess",     u"vless", u"trojan",          u"hysteria",  u"hysteria2",
    u"tuic",     u"wireguard", u"anytls", u"hy2",  u"hysteria2+realm", u"hy2+realm", u"socks",
    u"socks5",   u"socks5h", u"kesh",    u"orvo",  u"tandel"};

constexpr qsizetype kPreviewGraphemes = 120;

// Both parts must come from one row: clash with import is refused.
bool isImportForm(const QString& scheme, const QString& action) {
  for (const auto& form : kImportForms) {
    if (scheme == form.scheme && action == form.action) return true;
  }
  return false;
}

// Used only to word an error: a known scheme with a wrong action is shown together with that
// action.
bool isFamilyScheme(const QString& scheme) {
  for (const auto& form : kImportForms) {
    if (scheme == form.scheme) return true;
  }
  return false;
}

bool isSingleNodeScheme(const QString& scheme) {
  for (QStringView s : kSingleNodeSchemes) {
    if (scheme == s) return true;
  }
  return false;
}

}  // namespace

std::optional<DeepLinkRequest> DefaultImportLinkRules::parseDeepLink(const QString& text) const {
  const QString t = AppleText::trimWhitespacesAndNewlines(text);
  if (t.isEmpty()) return std::nullopt;
  const auto c = UrlComponents::parse(t);
  // Text that does not parse still gets an error, named after whatever precedes its first colon.
  if (!c) return unrecognized(schemeOf(t).value_or(QString()));
  if (!c->scheme) return std::nullopt;

  const QString s = c->scheme->toLower();
  const QString a = action(*c);
  if (!isImportForm(s, a)) return unrecognized(isFamilyScheme(s) ? s + QStringLiteral("://") + a : s);

  const auto v = queryValue(*c);
  if (!v) return DeepLinkError{QStringLiteral("链接缺少参数「url」，请手动导入订阅地址。")};
  // Tried undecoded first, because a further decoding could alter escapes that belong to the
  // address.
  if (auto url = importableUrl(*v)) return DeepLinkImport{*url};
  // An address that was percent-encoded twice.
  if (const auto decoded = TextCodecs::removingPercentEncoding(*v); decoded && *decoded != *v) {
    if (auto url = importableUrl(*decoded)) return DeepLinkImport{*url};
  }
  return DeepLinkError{QStringLiteral("链接里的订阅地址不可用：") + *v};
}

QrCandidate DefaultImportLinkRules::classifyQrPayload(const QString& text) const {
  const QString t = AppleText::trimWhitespacesAndNewlines(text);
  const auto c = UrlComponents::parse(t);
  if (c && c->scheme) {
    // Checked first, so a node link is not offered as a subscription.
    if (isSingleNodeScheme(c->scheme->toLower())) return QrSingleNode{};
    if (auto url = SubscriptionUrl::tryValidate(t)) return QrSubscriptionUrl{*url};
  }
  return QrNotSubscription{};
}

QString DefaultImportLinkRules::previewOf(const QString& text) const {
  const auto c = UrlComponents::parse(text);
  if (!c || !c->rawHost || c->rawHost->isEmpty()) return AppleText::graphemePrefix(text, kPreviewGraphemes);
  QString out = c->scheme ? *c->scheme + QStringLiteral("://") : QStringLiteral("//");
  out += *c->rawHost;
  if (c->port) out += u':' + QString::number(*c->port);
  // A bare slash adds nothing, while a query alone is enough for the mark.
  if ((!c->path.isEmpty() && c->path != u"/") || c->query) out += QStringLiteral("/…");
  return out;
}

std::optional<QString> DefaultImportLinkRules::importableUrl(const QString& text) {
  if (SubscriptionUrl::isFetchable(text)) return text;
  return std::nullopt;
}

std::optional<QString> DefaultImportLinkRules::queryValue(const UrlComponents& components) {
  const auto items = components.queryItems();
  if (!items) return std::nullopt;
  for (const auto& [name, value] : *items) {
    // A blank value does not end the search: in url=&URL=x the result is x.
    if (name.toLower() != u"url" || !value) continue;
    const QString trimmed = AppleText::trimWhitespacesAndNewlines(*value);
    if (!trimmed.isEmpty()) return trimmed;
  }
  return std::nullopt;
}

QString DefaultImportLinkRules::action(const UrlComponents& components) {
  if (components.rawHost && !components.rawHost->isEmpty()) {
    return components.host().value_or(*components.rawHost).toLower();
  }
  const QStringList segments = components.path.split(u'/', Qt::SkipEmptyParts);
  return segments.isEmpty() ? QString() : segments.first().toLower();
}

DeepLinkError DefaultImportLinkRules::unrecognized(const QString& label) {
  if (label.isEmpty()) return DeepLinkError{QStringLiteral("无法识别这个链接。")};
  return DeepLinkError{QStringLiteral("无法识别这个链接（") + label + QStringLiteral("）。")};
}

std::optional<QString> DefaultImportLinkRules::schemeOf(const QString& text) {
  const qsizetype colon = text.indexOf(u':');
  // Also refuses a leading colon, which would give an empty scheme.
  if (colon <= 0) return std::nullopt;
  return text.left(colon).toLower();
}

}  // namespace vantor
