#pragma once

#include <QList>

#include <memory>

#include "core/contracts/connection_checker.h"

namespace vantor::test {

// A connection checker that plays `reports` for every run, one report per
// turn of the event loop, and stops when the run's token is cancelled. With
// `holdLast` the final report waits for release(). Each run's context and
// token are recorded.
class FakeConnectionChecker final : public ConnectionChecker {
 public:
  QList<ConnectionCheckReport> reports;
  bool holdLast = false;

  struct Run {
    ConnectionCheckContext context;
    CancelToken cancel;
    CheckReportStream stream;
  };
  QList<Run> runs;

  CheckReportStream run(ConnectionCheckContext context, CancelToken cancel) override;
  // Delivers the held final reports of every run that is still waiting.
  void release();

 private:
  struct Playback;
  static void step(const std::shared_ptr<Playback>& playback);
  QList<std::shared_ptr<Playback>> m_playbacks;
};

}  // namespace vantor::test
