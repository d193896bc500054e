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

// What a second start logs when the first instance does not take its request
// within the hand-over's limit (stopped, or its loop held). The start then
// ends with 0, as after any hand-over: the request is lost, and it does not run
// beside the first, which still holds the lock and the socket.
inline constexpr std::string_view kFirstNotAnswering = "★单实例:正在运行的实例 3 秒内没有应答,本次启动的请求没交出去,就此结束";

// A second start's whole part once the first instance answered: its link, or
// a plain request for the window unless it was started hidden. A request
// that does not go out in time is logged through `log`.
void HandOverToRunning(os::SingleInstance& instance, const LaunchRequest& request,
                       const std::function<void(std::string_view)>& log);

}  // namespace vantor::host
