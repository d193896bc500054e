#pragma once

#include <functional>

namespace vantor::test {

// Runs everything already posted to the event loop, and whatever that posts
// in turn, until the loop is idle (bounded, so a self-reposting loop ends).
void drainPostedWork();

// Runs the event loop until `done` holds; false when `limitMs` of real time
// pass first.
bool spinUntil(const std::function<bool()>& done, int limitMs = 5000);

// Drains the loop after each test, once its fixture is gone: work a test left
// waiting (a call its fake failed on the way out) runs to its end there
// instead of staying parked until the program exits.
void drainAfterEachTest();

// Ends the shared worker pool's threads before the program exits, so that what
// libraries keep per thread (OpenSSL's error queue) is freed by the threads'
// own exit rather than reported by the leak check.
void endWorkerThreads();

}  // namespace vantor::test
