/*
 * Plays a copied list of reports onto a broadcaster through a chain of posted steps. run() posts
 * the first step instead of publishing, so the caller has the stream before a report goes out.
 * Each step publishes one report and posts the next, until the queue is empty, the token is
 * cancelled or the stream is gone.
 */
#include "support/fakes/fake_connection_checker.h"

#include "base/async/loop.h"

namespace vantor::test {

struct FakeConnectionChecker::Playback {
  // Weak, so the list of playbacks does not by itself keep a stream alive.
  std::weak_ptr<Broadcaster<ConnectionCheckReport>> stream;
  CancelToken cancel;
  QList<ConnectionCheckReport> queue;
  bool holdLast = false;
  bool parked = false;  // waiting for release() with the last report
};

void FakeConnectionChecker::step(const std::shared_ptr<Playback>& playback) {
  postToLoop([playback] {
    auto stream = playback->stream.lock();
    if (!stream || playback->cancel.isCancelled() || playback->queue.isEmpty()) return;
    // With three reports and holdLast set, two turns publish and the third parks with one report
    // left.
    if (playback->holdLast && playback->queue.size() == 1) {
      playback->parked = true;
      return;
    }
    stream->publish(playback->queue.takeFirst());
    step(playback);
  });
}

CheckReportStream FakeConnectionChecker::run(ConnectionCheckContext context, CancelToken cancel) {
  auto stream = std::make_shared<Broadcaster<ConnectionCheckReport>>();
  runs.append(Run{std::move(context), cancel, stream});
  auto playback = std::make_shared<Playback>(Playback{stream, cancel, reports, holdLast, false});
  m_playbacks.append(playback);
  step(playback);
  return stream;
}

void FakeConnectionChecker::release() {
  for (const auto& playback : m_playbacks) {
    playback->holdLast = false;
    // Clearing the flag first means a second release() starts no second chain. A playback that has
    // not parked yet just loses its hold and plays to the end.
    if (std::exchange(playback->parked, false)) step(playback);
  }
}

}  // namespace vantor::test
