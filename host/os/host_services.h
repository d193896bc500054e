#pragma once

#include <memory>

#include "host/os/timing.h"

namespace vantor::os {

class Registry;
class InternetOptions;
class RasPhonebook;
class FileSystem;
class Environment;
class KnownFolders;
class SelfInfo;
class LoopbackNet;
class MonotonicClock;
class Sleeper;
class LogSink;
class TrayStatusSink;
class PipeTransport;
class ServiceManager;
class ProcessLauncher;
class NamedEvents;
class NetworkInfo;
class ProcessList;

// Everything of the operating system the host's logic may touch, built once
// at start-up (Linux or fakes) and handed in; logic never picks an
// implementation itself. `tray` stays null until the window exists.
struct HostServices {
  std::shared_ptr<Registry> registry;
  std::shared_ptr<InternetOptions> internetOptions;
  std::shared_ptr<RasPhonebook> rasPhonebook;
  std::shared_ptr<FileSystem> fileSystem;
  std::shared_ptr<Environment> environment;
  std::shared_ptr<KnownFolders> knownFolders;
  std::shared_ptr<SelfInfo> selfInfo;
  std::shared_ptr<LoopbackNet> loopbackNet;
  std::shared_ptr<MonotonicClock> clock;
  std::shared_ptr<Sleeper> sleeper;
  std::shared_ptr<LogSink> logSink;
  std::shared_ptr<TrayStatusSink> tray;
  std::shared_ptr<PipeTransport> pipeTransport;
  std::shared_ptr<ServiceManager> serviceManager;
  std::shared_ptr<ProcessLauncher> processLauncher;
  std::shared_ptr<NamedEvents> namedEvents;
  std::shared_ptr<NetworkInfo> networkInfo;
  std::shared_ptr<ProcessList> processList;
  TimingPolicy timing;
};

}  // namespace vantor::os
