#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/lifetime.h"
#include "core/config/default_user_rule_book.h"
#include "core/config/target_kernel_config_builder.h"
#include "core/contracts/connection_host.h"
#include "core/model/app_preferences.h"
#include "core/model/control_endpoint.h"
#include "core/model/kernel_config_options.h"
#include "core/model/kernel_config_target.h"
#include "core/model/node_entry.h"
#include "core/model/node_list.h"
#include "core/model/user_rule.h"

namespace vantor {

class DiagnosticLog;
class KeyValueStore;
class RulesetInstaller;
class SubscriptionRepository;
class TunnelPlatform;

// One document to build: everything the builder reads, copied, so it can
// run on a background worker.
struct ConfigJob {
  KernelConfigOptions options{};
  KernelConfigTarget target = KernelConfigTarget::windowsTun;
  KernelConfigPurpose purpose = KernelConfigPurpose::urlTest;
  std::optional<ControlEndpoint> controlEndpoint{};
  TargetKernelConfigBuilder builder{};
};

// The document text of a job. Reads nothing but the job.
QByteArray buildConfigJob(const ConfigJob& job);

// The engine's side of configuration building: prepares kernel documents
// for connects, reloads and latency tests, and answers the connection
// service's questions about the current subscriptions and preferences.
// Logs under "engine"; never logs a document or a controller secret.
// Every collaborator must outlive it. Event-loop thread only.
class EngineConfigHost final : public ConnectionHost {
 public:
  static constexpr const char* kClockOffsetKey = "vantor.clock.offsetMs";

  struct Getters {
    std::function<AppPreferences()> preferences;
    std::function<QList<UserRule>()> rules;
    // The engine's removal counter; raised when a removal invalidates work.
    std::function<qint64()> removalGeneration;
    // True while the engine shows a plan message (expired or used up).
    std::function<bool()> planBlocks;
    // Issues a quick-mode controller endpoint; unset where quick mode has none yet.
    std::function<ControlEndpoint()> quickEndpoint{};
  };

  EngineConfigHost(SubscriptionRepository& repository, Getters getters, TunnelPlatform& platform,
                   KeyValueStore& store, RulesetInstaller& installer, DiagnosticLog& log);
  ~EngineConfigHost() override;
  EngineConfigHost(const EngineConfigHost&) = delete;
  EngineConfigHost& operator=(const EngineConfigHost&) = delete;

  // A document for a connect to `target`, or, without one, for a latency
  // test; `onlyTags` cuts a latency test's document down to those nodes and
  // their chains. Fails with VantorFailure.
  QCoro::Task<PreparedConfig> prepare(std::optional<QString> target, std::optional<QSet<QString>> onlyTags);
  QCoro::Task<PreparedConfig> prepare(QString targetTag) override;
  QCoro::Task<PreparedConfig> prepareUrlTest(std::optional<QSet<QString>> onlyTags) override;

  QSet<QString> connectableTags() const override;
  std::optional<OutboundsText> currentOutboundsJson() const override;
  QString currentRulesSignature() const override;
  std::optional<QString> connectionTarget() const override;
  qint64 removalGeneration() const override;
  bool planBlocks() const override;
  TunnelMethod preferredMethod() const override;

  // First 16 hex digits of SHA-256 over display name + "\n" + raw link of
  // the first merged node under the tag; none for a tag the merged nodes
  // lack. A node keeps its fingerprint only while both stay the same. The
  // table of a new node list is made on a worker; until it is in, the answers
  // still follow the current list.
  std::optional<QString> fingerprintOf(const QString& tag) override;
  static QString nodeFingerprint(const NodeEntry& node);
  // Tag → fingerprint of the first node of `nodes` under each of `tags`.
  static QMap<QString, QString> nodeFingerprints(const NodeList& nodes, const QSet<QString>& tags);

  // The target the capabilities and the preferences give.
  static KernelConfigTarget configTarget(const TunnelCapabilities& caps, const AppPreferences& prefs);
  // The mode a document for the target carries in its rules.
  static RoutingMode configMode(KernelConfigTarget target, const AppPreferences& prefs);
  // "global" in global mode, else "rule|" + the rule book's signature.
  QString rulesSignature(RoutingMode mode, UserRuleSource source, const QList<UserRule>& rules) const;

 private:
  struct FingerprintTable;
  struct FingerprintRebuild;

  QCoro::Task<std::optional<QString>> installRulesets();
  QCoro::Task<void> rebuildFingerprints(NodeList nodes, quint64 id);

  SubscriptionRepository& m_repository;
  Getters m_get;
  TunnelPlatform& m_platform;
  KeyValueStore& m_store;
  RulesetInstaller& m_installer;
  DiagnosticLog& m_log;
  DefaultUserRuleBook m_ruleBook;
  // The connectable tags of the node list they were read from (or that a
  // connect's document job read them from on a worker).
  mutable std::optional<std::pair<NodeList, QSet<QString>>> m_connectable;
  std::shared_ptr<const FingerprintTable> m_fingerprints;
  std::unique_ptr<FingerprintRebuild> m_fingerprintRebuild;
  quint64 m_fingerprintRebuilds = 0;
  Lifetime m_lifetime;
};

}  // namespace vantor
