/*
 * Sends one request line to the helper over a fresh pipe and reduces the result to a numbered
 * kind. RoundTrip checks the size, opens the pipe within the connect budget and checks who serves
 * it; only then does it arm the watchdog, write the line and read until the assembler is complete
 * or overflows. Submit runs the same path on one of two serial lanes, so a long start does not
 * hold up verbs on the other lane. The identity check must come before the first write, and the
 * watchdog must be joined before the hook is cleared and the pipe closed.
 */
#include "host/bridge/pipe_client.h"

#include <algorithm>

#include "host/bridge/helper_protocol.h"
#include "host/os/pipe_transport.h"
#include "host/os/service_manager.h"
#include "host/os/timing.h"
#include "host/os/win_error.h"

namespace vantor::helper {
namespace {

constexpr std::size_t kWriteChunk = 1048576;
constexpr std::size_t kReadChunk = 65536;
constexpr std::uint32_t kMoreData = 234;

// Clocks count in 64 bits but the response field has 32, so out-of-range values stick at 0 or
// 2147483647 instead of wrapping.
std::int32_t clampMs(std::int64_t ms) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, 0, 2147483647));
}

bool isAccountSpace(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

std::string foldAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

TransportOutcome outcome(int category, const char* code, bool retryable = false, bool noTunnel = false) {
  TransportOutcome o;
  o.category = category;
  o.codeName = code;
  o.retryable = retryable;
  o.noTunnel = noTunnel;
  return o;
}

}  // namespace

CallBudgets CallBudget(std::string_view verb, const os::TimingPolicy& timing) {
  return {timing.pipeConnectMs, timing.pipeFirstWriteMs, verb == "start" ? timing.pipeStartCallMs : timing.pipeCallMs};
}

// Judges one open attempt without touching the pipe. Only a busy pipe is worth waiting for; other
// errors fail at once. With a budget of 2000 ms and 1500 elapsed, a busy attempt below the 64th
// waits up to 500 ms. With nothing left, or at the 64th attempt, it fails with sub-kind 2. The
// attempt cap ends the caller's loop even when waits return early.
ConnectStep ConnectDecision(const ConnectAttempt& a, std::int64_t budgetMs) {
  ConnectStep step;
  if (a.opened) {
    step.action = ConnectStep::Proceed;
    return step;
  }
  switch (a.error) {
    case os::kErrorFileNotFound:
    case os::kErrorPathNotFound: step.subKind = 1; return step;
    case os::kErrorAccessDenied: step.subKind = 3; return step;
    case os::kErrorPipeBusy: {
      const std::int64_t remaining = budgetMs - a.elapsedMs;
      if (remaining > 0 && a.attempt < kMaxOpenAttempts) {
        step.action = ConnectStep::Wait;
        step.waitMs = std::max<std::int64_t>(remaining, 1);
        return step;
      }
      step.subKind = 2;
      return step;
    }
    default: step.subKind = 4; return step;
  }
}

// Compares the whole name after trimming blanks and folding ASCII case: " LocalSystem " matches,
// while a name with any other prefix or suffix does not.
bool IsSystemAccount(std::string_view account) {
  std::size_t b = 0;
  std::size_t e = account.size();
  while (b < e && isAccountSpace(account[b])) ++b;
  while (e > b && isAccountSpace(account[e - 1])) --e;
  const std::string folded = foldAscii(account.substr(b, e - b));
  return folded == "localsystem" || folded == "nt authority\\system" || folded == "nt authority\\localsystem";
}

PipeServerIdentity PipeServerIdentity::Gather(os::PipeConnection& connection, os::ServiceManager& services,
                                              std::u16string_view serviceName) {
  PipeServerIdentity id;
  // A process id of 0 counts as not known, even when the query succeeds.
  id.serverPidKnown = connection.ServerProcess(&id.serverPid, &id.serverUid) && id.serverPid != 0;
  const os::ServiceRecord record = services.Query(serviceName);
  // If the service cannot be opened, its fields keep their defaults and Check stops at sub-code 2.
  if (record.managerOpened && record.serviceOpened) {
    id.serviceStatusKnown = record.statusKnown;
    id.servicePid = record.statusKnown ? record.processId : 0;
    id.serviceConfigKnown = record.configKnown;
    id.startAccount = record.startAccount;
  }
  id.systemUid = services.SystemAccountUid();
  return id;
}

// The order matters: the process ids are compared only once both are known and non-zero, so two
// missing ids can never pass as equal. Server 4120 against service 988 gives 4.
int PipeServerIdentity::Check() const {
  if (!serverPidKnown || serverPid == 0) return 1;
  if (!serviceStatusKnown) return 2;
  if (servicePid == 0) return 3;
  if (serverPid != servicePid) return 4;
  if (!serviceConfigKnown) return 5;
  // The account must be the system account both by the record and by what
  // the operating system says about the serving process.
  if (!IsSystemAccount(startAccount) || serverUid != systemUid) return 6;
  return 0;
}

// The extra byte is the LF sent after the line, so a line of exactly kMaxRequestLineBytes is
// refused.
bool FitsRequestLimit(std::size_t lineLength) { return lineLength + 1 <= kMaxRequestLineBytes; }

// Spending exactly the budget is not late, and a budget of 0 or less switches the test off.
bool FirstWriteLate(std::int64_t elapsedMs, std::int64_t budgetMs) {
  return elapsedMs > 0 && budgetMs > 0 && elapsedMs > budgetMs;
}

// Only "busy" and "shutting_down" are marked retryable. A code not listed here, the empty one
// included, gets 10.
HelperErrorNumber HelperErrorIndex(std::string_view code) {
  if (code == "bad_request" || code == "too_large") return {0, false};
  if (code == "unknown_cmd") return {1, false};
  if (code == "proto_mismatch") return {2, false};
  if (code == "busy" || code == "shutting_down") return {3, true};
  if (code == "canceled") return {4, false};
  if (code == "not_running") return {5, false};
  if (code == "unauthorized") return {6, false};
  if (code == "foreign_owner") return {7, false};
  if (code == "core_refused") return {8, false};
  if (code == "internal") return {9, false};
  return {10, false};
}

int LaneForVerb(std::string_view verb) { return (verb == "start" || verb == "stop") ? 0 : 1; }

// Kinds 1 to 8 are decided without looking at the reply; kind 0 falls through to it. The protocol
// is compared before ok, so even a successful reply fails with category 7 when its proto differs:
// one above ProtocolVersion gives "app_too_old".
TransportOutcome ClassifyOutcome(int kind, const ReplySummary& reply, int connectSubKind, int identitySubCode) {
  switch (kind) {
    case 1: return outcome(1, "request_too_large");
    case 2:
      switch (connectSubKind) {
        case 1: return outcome(2, "helper_not_running", false, true);
        case 2: return outcome(2, "helper_busy", true);
        case 3: return outcome(2, "pipe_denied");
        default: return outcome(2, "pipe_error");
      }
    case 3:
      switch (identitySubCode) {
        case 1: return outcome(3, "identity_unknown");
        case 2:
        case 5: return outcome(3, "identity_query_failed");
        case 3: return outcome(3, "identity_service_stopped");
        case 4: return outcome(3, "identity_pid_mismatch");
        default: return outcome(3, "identity_account");
      }
    case 4:
    case 6: return outcome(5, "helper_io", true);
    case 5: return outcome(4, "helper_timeout", true);
    case 8: return outcome(4, "first_write_too_slow", true);
    case 7: return outcome(6, "reply_too_large");
    default: break;
  }
  if (!reply.decoded) return outcome(6, "reply_unparsable");
  if (reply.proto != ProtocolVersion) return outcome(7, reply.proto > ProtocolVersion ? "app_too_old" : "helper_too_old");
  if (reply.code == "unknown_cmd" || reply.code == "proto_mismatch") return outcome(7, "helper_too_old");
  if (reply.ok) return TransportOutcome{};
  TransportOutcome o = outcome(8, "helper_error");
  const HelperErrorNumber n = HelperErrorIndex(reply.code);
  o.helperErrorNumber = n.number;
  o.retryable = n.retryable;
  o.noTunnel = reply.code == "not_running" || reply.code == "canceled";
  return o;
}

// Collects bytes until the first LF. Once the state is Complete or TooLarge, further input is
// ignored, and bytes after the LF are dropped.
ReplyLineAssembler::State ReplyLineAssembler::append(const char* data, std::size_t length) {
  if (m_state != NeedMore) return m_state;
  m_buffer.append(data, length);
  // Earlier bytes are known to hold no LF, so each call scans only what it has just added.
  const std::size_t lf = m_buffer.find('\n', m_searched);
  if (lf != std::string::npos) {
    std::size_t end = lf;
    // One CR before the LF is dropped as well: "abc\r\n" yields "abc".
    if (end > 0 && m_buffer[end - 1] == '\r') --end;
    m_line.assign(m_buffer, 0, end);
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_state = Complete;
    return m_state;
  }
  m_searched = m_buffer.size();
  // A buffer of exactly the limit may still wait for its LF; one byte more without it ends the
  // reply.
  if (m_buffer.size() > kMaxReplyLineBytes) {
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_state = TooLarge;
  }
  return m_state;
}

PipeClient::PipeClient(std::u16string pipeName, std::u16string serviceName, os::HostServices services)
    : m_pipeName(std::move(pipeName)),
      m_serviceName(std::move(serviceName)),
      m_services(std::move(services)),
      m_laneA(std::make_unique<PipeLane>()),
      m_laneB(std::make_unique<PipeLane>()) {}

// Queued tasks capture this, so both workers are joined before any member goes away. A done
// callback runs on a worker and must therefore not destroy the client.
PipeClient::~PipeClient() {
  Shutdown();
  m_laneB.reset();
  m_laneA.reset();
}

void PipeClient::Shutdown() {
  m_laneA->shutdown();
  m_laneB->shutdown();
}

bool PipeClient::Submit(PipeRequest request, std::function<void(Response)> done) {
  PipeLane& lane = LaneForVerb(request.verb) == 0 ? *m_laneA : *m_laneB;
  return lane.post([this, request = std::move(request), done = std::move(done)](CancelToken& token) {
    Response r = RoundTrip(request, &token);
    // An aborted call ends silently, as its owner may be shutting down. A passed deadline does not
    // set the aborted flag, so it is still reported.
    if (!token.IsAborted() && done) done(std::move(r));
  });
}

Response PipeClient::RoundTrip(const PipeRequest& request, CancelToken* given) {
  CancelToken own;
  CancelToken& token = given ? *given : own;
  Response r;
  const CallBudgets budgets = CallBudget(request.verb, m_services.timing);
  const auto finish = [&r](int kind) {
    r.kind = kind;
    if (kind != 0) r.outcome = ClassifyOutcome(kind, ReplySummary{}, r.connectSubKind, r.identitySubCode);
    return r;
  };
  if (!FitsRequestLimit(request.line.size())) return finish(1);

  os::MonotonicClock& clock = *m_services.clock;
  const std::int64_t start = clock.NowMs();
  std::shared_ptr<os::PipeConnection> pipe;
  // Elapsed time is measured from the start of the call, so all attempts share one connect budget.
  for (int attempt = 1;; ++attempt) {
    const std::uint32_t error = m_services.pipeTransport->Open(m_pipeName, &pipe);
    const ConnectStep step = ConnectDecision({error == 0, error, clock.NowMs() - start, attempt}, budgets.connectMs);
    if (step.action == ConnectStep::Proceed) break;
    if (step.action == ConnectStep::Fail) {
      r.connectSubKind = step.subKind;
      r.win32Error = error;
      return finish(2);
    }
    // The result of the wait is not needed: the next Open shows whether an instance was free, and
    // another client may have taken it first.
    m_services.pipeTransport->WaitForInstance(m_pipeName, step.waitMs);
  }

  const PipeServerIdentity identity = PipeServerIdentity::Gather(*pipe, *m_services.serviceManager, m_serviceName);
  // Covers connecting and the identity check only; the later I/O is not added.
  r.elapsedMs = clampMs(clock.NowMs() - start);
  if (const int subCode = identity.Check()) {
    pipe->Close();
    r.identitySubCode = subCode;
    return finish(3);
  }
  if (FirstWriteLate(r.elapsedMs, budgets.firstWriteMs)) {
    pipe->Close();
    return finish(8);
  }

  // The total budget starts here, so time spent connecting does not count against it.
  CallDeadline deadline(token, budgets.totalMs, m_services.timing.recancelMs);
  // The hook holds the connection, whose cancel does nothing once closed.
  token.SetHook([pipe] { pipe->CancelIo(); });

  std::uint32_t error = 0;
  bool allWritten = false;
  ReplyLineAssembler assembler;
  // The token may have been cancelled while connecting, or by a watchdog that could not start.
  // Nothing is sent then, and the call ends as kind 5.
  if (token.IsCancelled()) {
    error = os::kErrorOperationAborted;
  } else {
    // The line and its LF go out without copying a request of up to 4 MiB.
    const std::string_view pieces[] = {request.line, "\n"};
    std::size_t sent = 0;
    for (std::string_view piece : pieces) {
      std::size_t done = 0;
      while (done < piece.size()) {
        std::size_t written = 0;
        // A write may take fewer bytes than offered; the next one continues at done. With full
        // writes, a line of 2.5 MiB goes out as 1, 1 and 0.5 MiB, then the LF.
        error = pipe->Write(piece.data() + done, std::min(kWriteChunk, piece.size() - done), &written);
        if (error != 0) break;
        // Without this, a write that succeeds but takes nothing would repeat for ever.
        if (written == 0) {
          error = os::kErrorBrokenPipe;
          break;
        }
        done += written;
      }
      sent += done;
      if (error != 0) break;
    }
    allWritten = sent == request.line.size() + 1 && error == 0;
    if (allWritten && token.IsCancelled()) {
      error = os::kErrorOperationAborted;
    } else if (allWritten) {
      std::string buffer(kReadChunk, '\0');
      while (true) {
        std::size_t got = 0;
        const std::uint32_t e = pipe->Read(buffer.data(), buffer.size(), &got);
        // kMoreData means that part of a message is still unread. The bytes delivered are valid,
        // and the next read fetches the rest.
        if (e != 0 && e != kMoreData) {
          error = e;
          break;
        }
        if (got == 0) {
          error = os::kErrorBrokenPipe;
          break;
        }
        // Bytes already read count: a reply completed as the deadline fires
        // is still the reply.
        if (assembler.append(buffer.data(), got) != ReplyLineAssembler::NeedMore) {
          error = 0;
          break;
        }
        if (token.IsCancelled()) {
          error = os::kErrorOperationAborted;
          break;
        }
      }
    }
  }
  deadline.Disarm();
  const bool fired = deadline.fired();
  // After the join the watchdog can no longer run the hook, so clearing it and closing the pipe
  // cannot overlap with a cancel from that thread.
  deadline.Stop();
  token.ClearHook();
  pipe->Close();
  // A cancelled read surfaces as a closed or broken connection here.
  if (token.IsCancelled() && assembler.state() == ReplyLineAssembler::NeedMore) error = os::kErrorOperationAborted;
  r.win32Error = error;

  if (assembler.state() == ReplyLineAssembler::Complete) {
    // A complete line wins over a cancel or a late error. It is not decoded here, so the outcome
    // keeps its default.
    r.kind = 0;
    r.line = assembler.line();
    return r;
  }
  if (assembler.state() == ReplyLineAssembler::TooLarge) return finish(7);
  // Kind 5 covers the deadline as well as an abort from another thread.
  if (fired || error == os::kErrorOperationAborted) return finish(5);
  // Kind 6 means the whole request went out, so the helper may have acted on it; kind 4 means the
  // writing itself broke off.
  return finish(allWritten ? 6 : 4);
}

}  // namespace vantor::helper
