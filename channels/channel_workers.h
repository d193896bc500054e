#pragma once

#include <functional>

namespace vantor {

// Runs `work` on one of the channels' own worker threads. They are kept apart
// from the shared pool, so a large call never waits behind long jobs of the
// rest of the program (parsing a subscription, say). `work` must not touch
// what the event loop owns; it hands results back with postToLoop(). Any
// thread.
void runOnChannelWorker(std::function<void()> work);

}  // namespace vantor
