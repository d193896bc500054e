/*
 * Feeds QML with plain maps built from a subscription's fields through the functions of
 * subscription_texts.h. Both views work alike: the setters swap an object and forward its
 * changed() as the view's own, and card() or detail() computes the map afresh at each call, with
 * the current date and texts. No map is cached, so passing on the signal is enough to announce new
 * values.
 */
#include "subscription_views.h"

#include <QDate>

#include <algorithm>
#include <cmath>

#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "subscription_texts.h"
#include "ui/texts_scope.h"

namespace vantor {

namespace {

// Rewires `changed` of the view to the texts' and the subscription's own.
void follow(QObject* view, QObject* source, const char* signal) {
  // Connects by signal name because the source is only known as a QObject; a null source leaves
  // nothing connected.
  if (source != nullptr) QObject::connect(source, signal, view, SIGNAL(changed()));
}

}  // namespace

void PackageCardView::setTexts(QObject* texts) {
  if (m_texts == texts) return;
  // Without this the old texts object would still trigger changed() on the view after the swap.
  if (m_texts) disconnect(m_texts, nullptr, this, nullptr);
  m_texts = texts;
  follow(this, texts, SIGNAL(changed()));
  emit changed();
}

void PackageCardView::setSubscription(ui::Subscription* subscription) {
  // Also prevents a second connection to the same object, which would emit changed() twice for one
  // change.
  if (m_subscription == subscription) return;
  if (m_subscription) disconnect(m_subscription, nullptr, this, nullptr);
  m_subscription = subscription;
  follow(this, subscription, SIGNAL(changed()));
  emit changed();
}

QVariantMap PackageCardView::card() const {
  if (!m_subscription) return {};
  // Takes the date at the time of the call, so a map built before midnight keeps that day's expiry
  // tags until card() runs again.
  const PackageCard c = packageCard(m_subscription->fields(), textsL10n(m_texts), QDate::currentDate());
  return {
      {QStringLiteral("hasInfo"), c.hasInfo},
      {QStringLiteral("used"), c.used},
      {QStringLiteral("total"), c.total},
      {QStringLiteral("remaining"), c.remaining},
      {QStringLiteral("expiry"), c.expiry},
      {QStringLiteral("hasProgress"), c.progress.has_value()},
      {QStringLiteral("progress"), c.progress.value_or(0)},
      {QStringLiteral("barError"), c.barInErrorColour},
      {QStringLiteral("progressText"), c.progressText},
      {QStringLiteral("tags"), c.tagLine()},
      {QStringLiteral("tagsError"), c.tagsInErrorColour},
      {QStringLiteral("serverCount"), c.serverCount},
      {QStringLiteral("updated"), c.updated},
  };
}

int PackageCardView::columns(double availableWidth, double textScale) {
  // Passing windows fixes the desktop rule: two columns from 650 wide, unless the text scale is
  // above 1.5.
  return subscriptionColumns(VantorPlatform::windows, availableWidth, textScale);
}

void SubscriptionDetailView::setTexts(QObject* texts) {
  if (m_texts == texts) return;
  if (m_texts) disconnect(m_texts, nullptr, this, nullptr);
  m_texts = texts;
  follow(this, texts, SIGNAL(changed()));
  emit changed();
}

void SubscriptionDetailView::setSubscription(ui::Subscription* subscription) {
  if (m_subscription == subscription) return;
  if (m_subscription) disconnect(m_subscription, nullptr, this, nullptr);
  m_subscription = subscription;
  follow(this, subscription, SIGNAL(changed()));
  emit changed();
}

QVariantMap SubscriptionDetailView::detail() const {
  if (!m_subscription) return {};
  const AppLocalizations& l10n = textsL10n(m_texts);
  const ui::Subscription::Fields& f = m_subscription->fields();
  QVariantList intervals;
  for (const IntervalRow& row : intervalRows(f.updateIntervalHours, l10n)) {
    intervals.append(QVariantMap{{QStringLiteral("hours"), row.hours},
                                 {QStringLiteral("label"), row.label},
                                 {QStringLiteral("checked"), row.checked}});
  }
  // The error is translated here from its core text, and is an empty string when there is none.
  // Only the host of the link goes into the map, not the whole link.
  return {
      {QStringLiteral("usage"), detailUsage(f, l10n)},
      {QStringLiteral("expiry"), formatExpiry(f.expiry, l10n, f.longTerm)},
      {QStringLiteral("lastSuccess"), detailLastSuccess(f, l10n, QDate::currentDate())},
      {QStringLiteral("frequency"), l10n.detailHours(f.updateIntervalHours)},
      {QStringLiteral("autoHint"), f.autoUpdate ? l10n.detailAutoOnHint() : l10n.detailAutoOffHint()},
      {QStringLiteral("serverCount"), l10n.detailServerCountValue(int(f.nodes.size()))},
      {QStringLiteral("host"), subscriptionHost(f.link)},
      {QStringLiteral("error"), f.lastError ? VantorL10n::coreText(textsScope(m_texts), *f.lastError) : QString()},
      {QStringLiteral("intervals"), intervals},
  };
}

}  // namespace vantor
