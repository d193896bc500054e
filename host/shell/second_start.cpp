/*
 * Reads a start's arguments into a launch request and, in a second start, passes that request to
 * the instance already running, logging when it is not taken in time.
 */
#include "host/shell/second_start.h"

#include "host/os/single_instance.h"
#include "host/shell/launch_arguments.h"
#include "host/sysproxy/run_identity.h"

namespace vantor::host {

namespace {

constexpr int kHandOverLimitMs = 3000;

}  // namespace

LaunchRequest ReadLaunchRequest(std::vector<std::string> arguments, os::SelfInfo* self,
                                const std::function<void(std::string_view)>& log) {
  // A null `self` leaves the user empty and the start counted as not elevated; both values feed
  // only the log line.
  const std::string user = self ? sysproxy::CurrentUserName(*self) : std::string();
  const bool elevated = self && sysproxy::IsProcessElevated(*self);
  log("本次运行身份:" + (user.empty() ? std::string("(查不到)") : user) + (elevated ? "(管理员身份)" : "(普通身份)"));

  LaunchRequest request;
  request.startedHidden = HasTrayFlag(arguments);
  request.arguments = WithoutTrayFlag(arguments);
  SplitLaunchLink(request.arguments, request.link);
  return request;
}

void HandOverToRunning(os::SingleInstance& instance, const LaunchRequest& request,
                       const std::function<void(std::string_view)>& log) {
  // Stays true when there is nothing to send, so a hidden start without a link ends with no log
  // line. A link goes out even from a hidden start.
  bool sent = true;
  if (!request.link.empty()) {
    sent = instance.Forward(request.link, kHandOverLimitMs);
  } else if (!request.startedHidden) {
    sent = instance.Forward({}, kHandOverLimitMs);
  }
  if (!sent) log(kFirstNotAnswering);
}

}  // namespace vantor::host
