/*
 * Builds one HostServices value and fills its slots with the Linux implementations. Objects that
 * depend on others are built after them and share them through shared_ptr: the internet options
 * read the same registry object the caller gets, and the known folders use the same environment.
 * The order of the lines matters only for those dependencies.
 */
#include "host/os/linux/linux_host_services.h"

#include "host/os/linux/file_registry.h"
#include "host/os/linux/file_service_manager.h"
#include "host/os/linux/linux_basics.h"
#include "host/os/linux/linux_file_system.h"
#include "host/os/linux/linux_loopback_net.h"
#include "host/os/linux/linux_named_events.h"
#include "host/os/linux/linux_network_info.h"
#include "host/os/linux/linux_process_launcher.h"
#include "host/os/linux/linux_process_list.h"
#include "host/os/linux/linux_system_info.h"
#include "host/os/linux/registry_internet_options.h"
#include "host/os/linux/unix_pipe_transport.h"

namespace vantor::os {

HostServices MakeLinuxHostServices() {
  HostServices s;
  auto env = std::make_shared<ProcessEnvironment>();
  s.environment = env;
  // When DefaultRoot yields no folder, the registry gets a relative name instead, so the root
  // handed over is then not an absolute path.
  auto registry = std::make_shared<FileRegistry>(FileRegistry::DefaultRoot(*env).value_or(".vantor-registry"));
  s.registry = registry;
  s.internetOptions = std::make_shared<RegistryInternetOptions>(registry);
  s.rasPhonebook = std::make_shared<AbsentRasPhonebook>();
  s.fileSystem = std::make_shared<LinuxFileSystem>();
  s.knownFolders = std::make_shared<XdgKnownFolders>(env);
  s.selfInfo = std::make_shared<LinuxSelfInfo>();
  s.loopbackNet = std::make_shared<LinuxLoopbackNet>();
  s.clock = std::make_shared<SteadyClock>();
  s.sleeper = std::make_shared<ThreadSleeper>();
  s.logSink = std::make_shared<StderrLogSink>();
  // The helper service's socket and record live where only root may write.
  const std::string runDir = env->Get("VANTOR_HELPER_RUN_DIR").value_or("/run/vantor");
  // The pipe transport and the service manager must be given the same folder, which is why it is
  // looked up once and kept in runDir.
  s.pipeTransport = std::make_shared<UnixPipeTransport>(runDir);
  s.serviceManager = std::make_shared<FileServiceManager>(runDir, 0);
  s.processLauncher = std::make_shared<LinuxProcessLauncher>();
  s.namedEvents = std::make_shared<LinuxNamedEvents>();
  s.networkInfo = std::make_shared<LinuxNetworkInfo>();
  s.processList = std::make_shared<LinuxProcessList>();
  return s;
}

}  // namespace vantor::os
