#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>
#include <QCoro/QCoroTask>

#include <optional>

#include "core/contracts/tunnel_platform_records.h"
#include "core/model/prepared_config.h"

namespace vantor {

// What the engine lends the connection service: configurations and the
// current facts of the subscriptions and preferences. Event-loop thread only.
class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;

  // The kernel configuration for the target node; fails with VantorFailure
  // (code cancelled when the engine withdrew the request).
  virtual QCoro::Task<PreparedConfig> prepare(QString targetTag) = 0;
  // A latency-test document of every merged node or, with `onlyTags`, of
  // those nodes and what they need; its tag set says which nodes it holds.
  // Fails with VantorFailure (KernelConfigException without outbounds).
  virtual QCoro::Task<PreparedConfig> prepareUrlTest(std::optional<QSet<QString>> onlyTags) = 0;
  // Tags of the connectable nodes of the merged subscriptions.
  virtual QSet<QString> connectableTags() const = 0;
  // The merged outbound list text; none without subscriptions. The same
  // shared text until the merged node list is republished, so a change shows
  // as other text data even when the text is equal.
  virtual std::optional<OutboundsText> currentOutboundsJson() const = 0;
  // The node's fingerprint (it changes when its name or link does); none for
  // a tag that is not among the merged nodes.
  virtual std::optional<QString> fingerprintOf(const QString& tag) = 0;
  // The signature of the rules a configuration built now would carry.
  virtual QString currentRulesSignature() const = 0;
  // The tag a connect would use now; none without a connectable node.
  virtual std::optional<QString> connectionTarget() const = 0;
  // Raised whenever a removed subscription held the selection or the target.
  virtual qint64 removalGeneration() const = 0;
  // The target's subscription has expired or used up its traffic.
  virtual bool planBlocks() const = 0;
  // The tunnel method held in the preferences.
  virtual TunnelMethod preferredMethod() const = 0;
};

}  // namespace vantor
