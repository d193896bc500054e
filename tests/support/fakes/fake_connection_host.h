/*
 * Answers synchronous questions straight from public members, so a test changes a host fact by
 * assigning it and the next call sees it. The two prepare operations instead hand their argument
 * to a scripted call each. Both calls share one timing object, which carries the clock given at
 * construction.
 */
#pragma once

#include <QMap>

#include "core/contracts/connection_host.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// Host facts are plain members; prepare answers from its script and records
// the target tags asked for.
class FakeConnectionHost final : public ConnectionHost {
 public:
  // The scripted calls were given the address of this timing object, so setting its clock here
  // serves both.
  explicit FakeConnectionHost(Clock* clock = nullptr) { script.timing.clock = clock; }

  QSet<QString> tags;
  std::optional<OutboundsText> outbounds;
  QString rulesSignature = QStringLiteral("rule|sig");
  std::optional<QString> target;
  qint64 removals = 0;
  bool plan = false;
  TunnelMethod method = TunnelMethod::tun;
  QMap<QString, QString> fingerprints;  // tag → fingerprint; other tags are absent nodes

  struct Script {
    // Declared before the calls that take its address, so it is constructed first and destroyed
    // last.
    FakeTiming timing;
    ScriptedCall<PreparedConfig, QString> prepare{&timing};
    // The argument is itself optional, which keeps a call given nullopt apart from one given an
    // empty set.
    ScriptedCall<PreparedConfig, std::optional<QSet<QString>>> prepareUrlTest{&timing};
  };
  Script script;

  QCoro::Task<PreparedConfig> prepare(QString targetTag) override { return script.prepare.answer(std::move(targetTag)); }
  QCoro::Task<PreparedConfig> prepareUrlTest(std::optional<QSet<QString>> onlyTags) override {
    return script.prepareUrlTest.answer(std::move(onlyTags));
  }
  QSet<QString> connectableTags() const override { return tags; }
  std::optional<OutboundsText> currentOutboundsJson() const override { return outbounds; }
  QString currentRulesSignature() const override { return rulesSignature; }
  std::optional<QString> connectionTarget() const override { return target; }
  qint64 removalGeneration() const override { return removals; }
  bool planBlocks() const override { return plan; }
  TunnelMethod preferredMethod() const override { return method; }
  std::optional<QString> fingerprintOf(const QString& tag) override {
    const auto it = fingerprints.constFind(tag);
    // Comparing iterators keeps a stored empty fingerprint apart from an absent node: with only
    // "a" mapped to "", "a" gives an empty string and "b" gives nullopt.
    return it == fingerprints.constEnd() ? std::nullopt : std::optional<QString>(*it);
  }
};

}  // namespace vantor::test
