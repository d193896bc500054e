#pragma once

namespace vantor::test {

// Runs everything already posted to the event loop, and whatever that posts
// in turn, until the loop is idle (bounded, so a self-reposting loop ends).
void drainPostedWork();

}  // namespace vantor::test
