#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

#include "core/update/update_endpoints.h"
#include "core/update/update_manifest.h"
#include "core/update/update_sources.h"

namespace vantor {

class DiagnosticLog;
class HttpTransport;
class KeyValueStore;

// The newest verified manifest of one check, and a line per address that failed.
struct ManifestFetch {
  std::optional<UpdateManifest> manifest;
  QStringList problems;

  bool operator==(const ManifestFetch&) const = default;
};

// Fetches the signed manifest from every known address at once, keeps the
// newest by its published time, refuses one older than any seen before and
// remembers the further addresses the newest lists. The transport, store and
// log must outlive the checker. Event-loop thread only; one fetch at a time.
class UpdateChecker final : public UpdateManifestSource {
 public:
  static inline const QString kMaxPublishedAtKey = QStringLiteral("vantor.update.maxPublishedAt");
  static inline const QString kManifestUrlsKey = QStringLiteral("vantor.update.manifestUrls");

  // `userAgent` is the legacy agent; " (clash.meta)" is added here.
  UpdateChecker(HttpTransport& transport, UpdateEndpoints endpoints, KeyValueStore& store, QString userAgent,
                DiagnosticLog& log);

  // Never fails for a bad address or manifest: each becomes a problem line.
  QCoro::Task<ManifestFetch> fetch() override;
  bool configured() const override;
  // The built-in addresses, then the stored further ones; each through the
  // address rule, duplicates (by normal form) left out.
  QList<QUrl> manifestUrls() const;

 private:
  struct StoredUrls {
    QStringList texts;
    bool fault = false;
  };
  StoredUrls storedUrls() const;

  HttpTransport& m_transport;
  UpdateEndpoints m_endpoints;
  KeyValueStore& m_store;
  QString m_userAgent;
  DiagnosticLog& m_log;
};

}  // namespace vantor
