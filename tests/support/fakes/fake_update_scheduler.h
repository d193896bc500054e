#pragma once

#include "core/contracts/update_scheduler.h"

namespace vantor::test {

// Counts the calls it gets.
class FakeUpdateScheduler final : public UpdateScheduler {
 public:
  int starts = 0;
  int foregrounds = 0;

  void start() override { ++starts; }
  void onForeground() override { ++foregrounds; }
};

}  // namespace vantor::test
