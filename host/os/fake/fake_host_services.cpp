/*
 * Builds one connected set of fakes and hands it out as the service bundle. The bundle shares the
 * fakes, so a test that changes one here also changes what the code under test sees.
 */
#include "host/os/fake/fake_host_services.h"

namespace vantor::os {

// Members are initialized in the order the header declares them, so `registry` has to stay before
// `internetOptions`, and `clock` before `sleeper`, which dereferences it.
FakeHostServices::FakeHostServices()
    : registry(std::make_shared<FakeRegistry>()),
      internetOptions(std::make_shared<FakeInternetOptions>(registry)),
      rasPhonebook(std::make_shared<FakeRasPhonebook>()),
      fileSystem(std::make_shared<FakeFileSystem>()),
      environment(std::make_shared<FakeEnvironment>()),
      knownFolders(std::make_shared<FakeKnownFolders>()),
      selfInfo(std::make_shared<FakeSelfInfo>()),
      loopbackNet(std::make_shared<FakeLoopbackNet>()),
      clock(std::make_shared<FakeMonotonicClock>()),
      sleeper(std::make_shared<FakeSleeper>(*clock)),
      logSink(std::make_shared<RecordingLogSink>()),
      tray(std::make_shared<RecordingTrayStatusSink>()),
      processLauncher(std::make_shared<FakeProcessLauncher>()),
      namedEvents(std::make_shared<FakeNamedEvents>()),
      networkInfo(std::make_shared<FakeNetworkInfo>()),
      processList(std::make_shared<FakeProcessList>()),
      timing(ShortTiming()) {
  // Without this link children get no event state, and a script with `endsOnStopEvent` would not
  // react to a set event.
  processLauncher->events = namedEvents;
}

HostServices FakeHostServices::services() const {
  HostServices s;
  s.registry = registry;
  s.internetOptions = internetOptions;
  s.rasPhonebook = rasPhonebook;
  s.fileSystem = fileSystem;
  s.environment = environment;
  s.knownFolders = knownFolders;
  s.selfInfo = selfInfo;
  s.loopbackNet = loopbackNet;
  s.clock = clock;
  s.sleeper = sleeper;
  s.logSink = logSink;
  s.tray = tray;
  s.processLauncher = processLauncher;
  s.namedEvents = namedEvents;
  s.networkInfo = networkInfo;
  s.processList = processList;
  s.timing = timing;
  return s;
}

// The four pipe limits rise in step, 30, 50, 80 and 160 ms, so a start call gets twice the time of
// an ordinary call.
TimingPolicy FakeHostServices::ShortTiming() {
  TimingPolicy t;
  t.pipeConnectMs = 30;
  t.pipeFirstWriteMs = 50;
  t.pipeCallMs = 80;
  t.pipeStartCallMs = 160;
  t.recancelMs = 5;
  t.probeMaxAgeMs = 30;
  t.inspectBudgetMs = 45;
  t.quickProbeStepMs = 2;
  t.quickReadinessLimitMs = 80;
  t.stopWithEventMs = 50;
  t.stopWithoutEventMs = 8;
  t.stopAfterTerminateMs = 30;
  t.probeConnectMs = 10;
  t.probeIoMs = 10;
  return t;
}

}  // namespace vantor::os
