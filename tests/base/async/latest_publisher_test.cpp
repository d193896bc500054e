/*
 * Publishes from inside a listener to check that nested changes wait for the delivery under way
 * and then arrive merged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/latest_publisher.h"

TEST(LatestPublisher, ChangesFromInsideADeliveryReachListenersOnceAsTheNewestValue) {
  vantor::LatestPublisher<int> publisher(0);
  std::vector<std::string> seen;
  auto changer = publisher.stream().subscribe([&](const int& v) {
    seen.push_back("a" + std::to_string(v));
    if (v == 1) {
      publisher.publish(2);
      publisher.publish(3);
    }
  });
  auto watcher = publisher.stream().subscribe([&](const int& v) {
    // Records the delivered value beside the current one. They differ in "b1/3": the first
    // listener has already published 3 while 1 is still being delivered.
    seen.push_back("b" + std::to_string(v) + "/" + std::to_string(publisher.current()));
  });
  publisher.publish(1);
  // The second listener still gets the first snapshot whole, then only the newest follows.
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b1/3", "a3", "b3/3"}));
  EXPECT_EQ(publisher.current(), 3);
}
