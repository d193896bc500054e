#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/bridge/helper_versions.h"

// What a failed helper call means for the app: a code to act on, a message
// a person can follow, and whether a tunnel may still be running.
namespace vantor {

enum class CallOutcomeKind : std::int32_t { Answered = 0, NoAnswer = 1, Untrusted = 2, Unreachable = 3 };

struct CallFailureFacts {
  std::int32_t kind = 2;
  std::int32_t connectSubKind = 0;
  std::int32_t identitySubCode = 0;
  bool decoded = false;
  bool start = false;
  bool appQuitting = false;
  bool encodeFailed = false;
  bool probed = false;
  std::int32_t probeHealth = 0;
  std::int32_t probeAction = 3;
  std::string probeMessage;
};

struct CallFailureReport {
  CallOutcomeKind kind = CallOutcomeKind::NoAnswer;
  std::string failureCode;
  std::string message;
  bool installAdvice = false;
  bool untrusted = false;
  bool serviceStep = false;
};

// The kind of a round trip before anything else is known: 3 when no pipe
// server was reached, 2 when it failed its identity check, 0 when a reply
// was decoded, else 1.
CallOutcomeKind CallKindOf(bool sent, bool identityFailure, bool decoded);

CallFailureReport DescribeCallFailure(const CallFailureFacts& facts);
// With the advice a person needs: rerun the installer, or hands off.
CallFailureReport DescribeCallFailureForUser(const CallFailureFacts& facts);
// The refusal of a "start" to a helper that is too old: "helper_too_old" and its message.
std::pair<std::string, std::string> HelperTooOldText(const helper::HelperVersionInfo& version);

}  // namespace vantor

namespace vantor::helper {

bool IsStartVerb(std::string_view verb);
// A busy helper is not worth a probe.
bool NeedsProbe(std::int32_t connectSubKind);
// The server was checked and failed, as opposed to could not be checked.
bool IsUntrustedIdentity(std::int32_t identitySubCode);
bool IsInstallAction(std::int32_t action);
bool IsServiceStepAction(std::int32_t action);

class CancelToken;

// The tokens of the calls in flight, which the exit path aborts at once.
// Any thread.
class InFlightCalls final {
 public:
  // False for no token or once CancelAll ran: the call must not be made.
  bool Register(CancelToken* token);
  void Unregister(CancelToken* token);
  // Aborts every listed call and refuses registrations from now on.
  void CancelAll();

 private:
  std::mutex m_mutex;
  std::vector<CancelToken*> m_tokens;
  bool m_shuttingDown = false;
};

}  // namespace vantor::helper
