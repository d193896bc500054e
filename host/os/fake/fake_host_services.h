#pragma once

#include <memory>

#include "host/os/fake/fake_basics.h"
#include "host/os/fake/fake_file_system.h"
#include "host/os/fake/fake_internet_options.h"
#include "host/os/fake/fake_network_info.h"
#include "host/os/fake/fake_process.h"
#include "host/os/fake/fake_process_list.h"
#include "host/os/fake/fake_registry.h"
#include "host/os/host_services.h"

namespace vantor::os {

// Every fake, wired together (the options over the fake registry), with
// short timings; `services()` hands them to the logic under test.
struct FakeHostServices {
  FakeHostServices();

  std::shared_ptr<FakeRegistry> registry;
  std::shared_ptr<FakeInternetOptions> internetOptions;
  std::shared_ptr<FakeRasPhonebook> rasPhonebook;
  std::shared_ptr<FakeFileSystem> fileSystem;
  std::shared_ptr<FakeEnvironment> environment;
  std::shared_ptr<FakeKnownFolders> knownFolders;
  std::shared_ptr<FakeSelfInfo> selfInfo;
  std::shared_ptr<FakeLoopbackNet> loopbackNet;
  std::shared_ptr<FakeMonotonicClock> clock;
  std::shared_ptr<FakeSleeper> sleeper;
  std::shared_ptr<RecordingLogSink> logSink;
  std::shared_ptr<RecordingTrayStatusSink> tray;
  std::shared_ptr<FakeProcessLauncher> processLauncher;
  std::shared_ptr<FakeNamedEvents> namedEvents;
  std::shared_ptr<FakeNetworkInfo> networkInfo;
  std::shared_ptr<FakeProcessList> processList;
  TimingPolicy timing;

  HostServices services() const;
  // Every wait a few milliseconds.
  static TimingPolicy ShortTiming();
};

}  // namespace vantor::os
