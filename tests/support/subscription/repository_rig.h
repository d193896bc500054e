#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

#include "base/async/clock.h"
#include "core/diag/file_diagnostic_log.h"
#include "core/net/io_http_transport.h"
#include "core/storage/encrypted_file_state_store.h"
#include "core/subscription/default_subscription_fetcher.h"
#include "core/subscription/default_subscription_parser.h"
#include "core/subscription/default_subscription_repository.h"
#include "support/fakes/core_cli_tunnel_platform.h"
#include "support/fakes/fake_secure_key_store.h"
#include "support/net/test_http_server.h"

namespace vantor::test {

// A subscription repository wired to the real parts around it: a loopback
// HTTPS panel serving share-link lists, the HTTP transport and fetcher, the
// parser over the stand-in kernel, the encrypted state file and the file log,
// all kept under one folder. Event-loop thread only.
class RepositoryRig {
 public:
  static constexpr const char* kPanelHost = "panel.example.test";
  static const QString& stateKeyName();

  // `stateKey`: the state file's key, as another run left it.
  explicit RepositoryRig(QString folder, std::optional<QByteArray> stateKey = std::nullopt);
  ~RepositoryRig();

  // A share-link list with one link per name.
  static QString shareLinks(const QStringList& names);

  // Serves `body` at "/<path>".
  void serve(const QString& path, const QString& body);
  // The next request for the path stalls until releaseHeld answers it with the path's body.
  void holdNext(const QString& path);
  void releaseHeld(const QString& path);
  // "https://panel.example.test:<port>/<path>?token=…".
  QString link(const QString& path) const;
  int requestsFor(const QString& path) const;
  int openConnections() const { return m_panel->openConnections(); }

  DefaultSubscriptionRepository& repository() { return *m_repository; }
  DefaultSubscriptionFetcher& fetcher() { return *m_fetcher; }
  StateStore& store();
  FakeSecureKeyStore& keys() { return m_keys; }
  CoreCliTunnelPlatform& platform() { return m_platform; }
  DiagnosticLog& log() { return *m_log; }
  // Everything in "app.log" once the log is flushed.
  QString logText();
  // The state file's key, once it was written.
  std::optional<QByteArray> stateKey() const;
  // A new repository over a new store on the same folder, as a restart gives,
  // in front of `store` (a wrapper around the rig's state store) when given.
  void reopen(StateStore* store = nullptr);
  EncryptedFileStateStore& fileStore() { return *m_store; }

 private:
  TestHttpReply answer(const TestHttpRequest& request);

  QString m_folder;
  QtClock m_clock;
  std::unique_ptr<TestHttpServer> m_panel;
  QHash<QString, QByteArray> m_bodies;
  QHash<QString, int> m_holds;
  CoreCliTunnelPlatform m_platform;
  std::unique_ptr<FileDiagnosticLog> m_log;
  FakeSecureKeyStore m_keys;
  std::unique_ptr<EncryptedFileStateStore> m_store;
  IoHttpTransport m_transport;
  std::unique_ptr<DefaultSubscriptionFetcher> m_fetcher;
  std::unique_ptr<DefaultSubscriptionParser> m_parser;
  std::unique_ptr<DefaultSubscriptionRepository> m_repository;
};

}  // namespace vantor::test
