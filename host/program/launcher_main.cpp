// The program file a user starts. Loading the whole client means mapping and
// relocating some sixty libraries, which a second start that only hands its
// link to the running window never needs: it does that here, with none of
// them loaded. Every other start loads the client from the library beside
// this file and runs it in this process, so the process is still this file.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/linux/linux_basics.h"
#include "host/os/linux/linux_system_info.h"
#include "host/os/linux/local_socket_instance.h"
#include "host/shell/launch_arguments.h"
#include "host/shell/second_start.h"
#include "host/sysproxy/run_identity.h"

#ifndef VANTOR_PROGRAM_LIBRARY
#error "VANTOR_PROGRAM_LIBRARY names the library the client is built into"
#endif

namespace {

using namespace vantor;

// The client, loaded when nobody answers, says itself what it found.
class Silent final : public os::LogSink {
 public:
  void WriteLine(std::string_view) override {}
};

// True when a running first instance took this start's request.
bool handedOver(int argc, char** argv) {
  if (host::IsVersionQuestion(argc, argv)) return false;
  std::vector<std::string> arguments = host::ReadCommandLineArguments(argc, argv);
  // The logon repair runs in the client, which decides what it may touch.
  if (sysproxy::HasRestoreSysproxySwitch(arguments)) return false;
  os::LocalSocketInstance instance(std::make_shared<Silent>());
  const os::LocalSocketInstance::Reach reach = instance.ConnectToRunning();
  if (reach == os::LocalSocketInstance::Reach::Absent) return false;
  auto sink = std::make_shared<os::StderrLogSink>();
  os::LinuxSelfInfo self;
  // The lines hold the user's name at most, so they skip the client's secret
  // masker, which would bring the libraries back.
  const auto log = [&sink](std::string_view text) { sink->WriteLine("[vantor] " + std::string(text) + "\n"); };
  const host::LaunchRequest request = host::ReadLaunchRequest(std::move(arguments), &self, log);
  // A first instance that takes no connection still holds the lock: loading
  // the client would only find it again.
  if (reach == os::LocalSocketInstance::Reach::NotAnswering) {
    log(host::kFirstNotAnswering);
  } else {
    host::HandOverToRunning(instance, request, log);
  }
  return true;
}

std::string besideThisFile(std::string_view name) {
  char own[PATH_MAX];
  const ssize_t size = ::readlink("/proc/self/exe", own, sizeof own);
  if (size <= 0 || static_cast<std::size_t>(size) >= sizeof own) return {};
  const std::string path(own, static_cast<std::size_t>(size));
  return path.substr(0, path.rfind('/') + 1) + std::string(name);
}

void fail(const std::string& why) {
  os::StderrLogSink().WriteLine("[vantor] ★程序载入失败:" + why + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (handedOver(argc, argv)) return 0;
  const std::string library = besideThisFile(VANTOR_PROGRAM_LIBRARY);
  if (library.empty()) {
    fail("找不到程序自身的路径");
    return 1;
  }
  // Bound lazily, as the program's own calls were when it was one file.
  void* program = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (program == nullptr) {
    const char* why = ::dlerror();
    fail(why ? why : library);
    return 1;
  }
  using Entry = int (*)(int, char**);
  auto* entry = reinterpret_cast<Entry>(::dlsym(program, "vantorProgramMain"));
  if (entry == nullptr) {
    fail(library + " 里没有入口");
    return 1;
  }
  return entry(argc, argv);
}
