#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vantor::os {

// One running instance per user. The second start finds the first and hands
// it one message; the first serves once its window exists. Platform thread.
class SingleInstance {
 public:
  enum class Claim { First, Running, Starting, NotAnswering };

  virtual ~SingleInstance() = default;

  // Connects first: a first instance that answers is Running; one that holds
  // the lock but does not serve yet is Starting; one that serves but takes no
  // connection within the hand-over's limit (stopped, or its loop held) is
  // NotAnswering; otherwise this process takes the lock for its lifetime and
  // is First (also when the lock cannot be taken at all, which is logged).
  virtual Claim TryClaim() = 0;
  // Whether a first instance runs, without taking anything (one that does not
  // answer runs).
  virtual bool IsFirstRunning() = 0;
  // Sends one message (up to 8192 bytes; empty asks only for the window) to
  // the running instance within `timeoutMs`; false when it did not go out.
  virtual bool Forward(std::string_view message, int timeoutMs) = 0;
  // Starts serving; false when the socket cannot be made.
  virtual bool Serve() = 0;
  // The descriptor that becomes readable when a peer waits; -1 before Serve.
  virtual int ReadyFd() const = 0;
  // Takes one waiting peer and hands its message on: `deliver` gets the bytes
  // of a peer of this user (empty bytes: raise only); others are dropped with
  // a log line.
  virtual void AcceptOne(const std::function<void(std::string message)>& deliver) = 0;
};

}  // namespace vantor::os
