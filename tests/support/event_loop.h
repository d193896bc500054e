#pragma once

#include <functional>

namespace vantor::test {

// Runs everything already posted to the event loop, and whatever that posts
// in turn, until the loop is idle (bounded, so a self-reposting loop ends).
void drainPostedWork();

// Runs the event loop until `done` holds; false when `limitMs` of real time
// pass first.
bool spinUntil(const std::function<bool()>& done, int limitMs = 5000);

}  // namespace vantor::test
