#pragma once

#include <QString>

#include <variant>

namespace vantor {

// The interface is asked to show a page: "home", "subscriptions" or "settings".
struct OpenPageEvent {
  QString page{};
  bool operator==(const OpenPageEvent&) const = default;
};
// A deep link asks to import this subscription address; the interface asks the user first.
struct ImportRequestEvent {
  QString link{};
  bool operator==(const ImportRequestEvent&) const = default;
};
// A deep link that cannot be used; `message` is user text.
struct ImportErrorEvent {
  QString message{};
  bool operator==(const ImportErrorEvent&) const = default;
};
// A tunnel-method switch was abandoned and the previous method kept.
struct TunnelMethodNotSwitchedEvent {
  bool operator==(const TunnelMethodNotSwitchedEvent&) const = default;
};

// The user's disconnect did not take and the tunnel is still up; `message` is
// user text (a core message): why, and what the user can do about it.
struct DisconnectRefusedEvent {
  QString message{};
  bool operator==(const DisconnectRefusedEvent&) const = default;
};

// One-shot notifications of the engine.
using EngineEvent = std::variant<OpenPageEvent, ImportRequestEvent, ImportErrorEvent, TunnelMethodNotSwitchedEvent,
                                 DisconnectRefusedEvent>;

}  // namespace vantor
