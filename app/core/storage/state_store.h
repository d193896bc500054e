#pragma once

#include <QString>
#include <QCoro/QCoroTask>

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "core/model/enum_text.h"
#include "core/storage/persisted_state.h"

namespace vantor {

// ok: the file was read, or there was none. unreadable: the file could not
// be read and was set aside (or setting it aside failed). unavailable: the
// file could not be read this time and was left as it is.
enum class StateLoadStatus { ok, unreadable, unavailable };

template <>
struct EnumNames<StateLoadStatus> {
  static constexpr std::string_view type = "StateLoadStatus";
  static constexpr std::array<std::string_view, 3> names{"ok", "unreadable", "unavailable"};
};

struct StateLoadResult {
  StateLoadStatus status = StateLoadStatus::ok;
  PersistedState state{};
  std::optional<QString> error{};  // the reason, for unreadable and unavailable

  bool operator==(const StateLoadResult&) const = default;
};

// The durable state of the client. Operations run one after another in the
// order they were asked for. Event-loop thread only.
class StateStore {
 public:
  using Transform = std::function<PersistedState(const PersistedState&)>;

  virtual ~StateStore() = default;

  // The outcome of the one read of the stored state; every call gives the
  // outcome of that same read.
  virtual QCoro::Task<StateLoadResult> load() = 0;
  // Stores transform(current state) and gives it back; on failure nothing
  // changes and the failure reaches this caller only.
  virtual QCoro::Task<PersistedState> update(Transform transform) = 0;
  // Ends once every operation asked for, until it ends, has finished
  // (stored or failed). Never fails.
  virtual QCoro::Task<void> settled() = 0;
};

}  // namespace vantor
