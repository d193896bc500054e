#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/bridge/pipe_cancel.h"
#include "host/os/host_services.h"

namespace vantor::os {
class PipeConnection;
}

// The round trip to the helper service: one request line out, one reply line
// back, over a fresh pipe instance whose server is checked first. Nothing
// here throws or logs; every ending is a kind with its classification.
namespace vantor::helper {

struct CallBudgets {
  std::int64_t connectMs = 0;
  std::int64_t firstWriteMs = 0;
  std::int64_t totalMs = 0;
};
CallBudgets CallBudget(std::string_view verb, const os::TimingPolicy& timing);

struct TransportOutcome {
  std::int32_t category = 0;
  std::string codeName = "ok";
  bool retryable = false;
  bool noTunnel = false;
  std::int32_t helperErrorNumber = 10;

  bool operator==(const TransportOutcome&) const = default;
};

struct Response {
  std::int32_t kind = 2;
  std::string line;
  std::int32_t connectSubKind = 0;
  std::int32_t identitySubCode = 0;
  std::uint32_t win32Error = 0;
  std::int32_t elapsedMs = 0;
  TransportOutcome outcome;
};

struct ConnectAttempt {
  bool opened = false;
  std::uint32_t error = 0;
  std::int64_t elapsedMs = 0;
  int attempt = 1;
};

struct ConnectStep {
  enum Action { Proceed, Wait, Fail } action = Fail;
  std::int32_t subKind = 0;
  std::int64_t waitMs = 0;
};
inline constexpr int kMaxOpenAttempts = 64;
ConnectStep ConnectDecision(const ConnectAttempt& attempt, std::int64_t connectBudgetMs);

struct PipeServerIdentity {
  bool serverPidKnown = false;
  std::uint32_t serverPid = 0;
  std::uint32_t serverUid = 0;
  bool serviceStatusKnown = false;
  std::uint32_t servicePid = 0;
  bool serviceConfigKnown = false;
  std::string startAccount;
  std::uint32_t systemUid = 0;

  static PipeServerIdentity Gather(os::PipeConnection& connection, os::ServiceManager& services,
                                   std::u16string_view serviceName);
  // 0 trusted, else the first failing sub-code.
  int Check() const;
};

bool IsSystemAccount(std::string_view account);
bool FitsRequestLimit(std::size_t lineLength);
bool FirstWriteLate(std::int64_t elapsedMs, std::int64_t budgetMs);

struct ReplySummary {
  bool decoded = false;
  bool ok = false;
  std::string code;
  std::int32_t proto = 0;
};
TransportOutcome ClassifyOutcome(int kind, const ReplySummary& reply, int connectSubKind, int identitySubCode);

struct HelperErrorNumber {
  std::int32_t number = 10;
  bool retryable = false;
};
HelperErrorNumber HelperErrorIndex(std::string_view code);
// 0 for "start" and "stop", 1 for every other verb.
int LaneForVerb(std::string_view verb);

// Cuts the reply line out of the bytes read.
class ReplyLineAssembler final {
 public:
  enum State { NeedMore = 0, Complete = 1, TooLarge = 2 };
  State append(const char* data, std::size_t length);
  State state() const { return m_state; }
  const std::string& line() const { return m_line; }

 private:
  std::string m_buffer;
  std::size_t m_searched = 0;
  std::string m_line;
  State m_state = NeedMore;
};

struct PipeRequest {
  std::string verb;
  // The encoded request line without its LF.
  std::string line;
};

// Owns the two lanes: lane A for "start" and "stop", lane B for the rest.
class PipeClient final {
 public:
  PipeClient(std::u16string pipeName, std::u16string serviceName, os::HostServices services);
  ~PipeClient();
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  // Synchronously on the calling thread; without a token nobody else can cancel it.
  Response RoundTrip(const PipeRequest& request, CancelToken* token = nullptr);
  // Queues on the verb's lane; the callback runs on that lane unless the
  // call was aborted. False when the lane is shut down.
  bool Submit(PipeRequest request, std::function<void(Response)> done);
  void Shutdown();

 private:
  std::u16string m_pipeName;
  std::u16string m_serviceName;
  os::HostServices m_services;
  std::unique_ptr<PipeLane> m_laneA;
  std::unique_ptr<PipeLane> m_laneB;
};

}  // namespace vantor::helper
