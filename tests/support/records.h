#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include "core/model/subscription_source.h"

namespace vantor::test {

// A node whose display name is its tag unless one is given; no share link.
inline NodeEntry node(const QString& tag, const QString& displayName = {}) {
  return NodeEntry{tag, displayName.isEmpty() ? tag : displayName, {}};
}

// A subscription "https://example.com/<id>" holding `nodes`.
inline SubscriptionSource source(const QString& id, QList<NodeEntry> nodes = {}) {
  SubscriptionSource s;
  s.id = id;
  s.url = QStringLiteral("https://example.com/") + id;
  s.nodes = std::move(nodes);
  return s;
}

// The instant of an ISO 8601 text with its offset, e.g. "2026-01-01T00:00:00Z".
inline TimePoint utc(const char* iso) {
  const QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
  EXPECT_TRUE(t.isValid()) << iso;
  return timeFromEpochMs(t.toMSecsSinceEpoch());
}

}  // namespace vantor::test
