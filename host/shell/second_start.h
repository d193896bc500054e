#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::os {
class SelfInfo;
class SingleInstance;
}  // namespace vantor::os

namespace vantor::host {

// What a start was asked for: the launch link, whether it starts hidden, and
// the entry-point arguments that remain.
struct LaunchRequest {
  std::vector<std::string> arguments;
  std::string link;
  bool startedHidden = false;
};

// Logs the run identity through `log` ("本次运行身份:…"), then takes the
// tray flag and the launch link out of `arguments`.
LaunchRequest ReadLaunchRequest(std::vector<std::string> arguments, os::SelfInfo* self,
                                const std::function<void(std::string_view)>& log);

// A second start's whole part once the first instance answered: its link, or
// a plain request for the window unless it was started hidden.
void HandOverToRunning(os::SingleInstance& instance, const LaunchRequest& request);

}  // namespace vantor::host
