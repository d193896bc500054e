#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/storage/persisted_state.h"

namespace vantor {

// Turns a PersistedState into the plaintext JSON object of the state file and
// back. Reading is forgiving: a damaged or unknown entry is dropped or kept
// aside on its own, never the whole state. Stateless; any thread.
class PersistedStateCodec {
 public:
  // Makes an identifier for a stored subscription that has none.
  using IdGenerator = std::function<QString()>;
  // Whether a stored user rule can be read by this build.
  using RuleReadable = std::function<bool(const UserRule&)>;

  // Times are read back only from 0 up to, not including, the year 10000.
  static constexpr qint64 kTimeLimitMs = 253'402'300'800'000;
  // At most this many unreadable rule objects are kept for each stored list.
  static constexpr int kMaxPreservedPerList = 300;

  // The object, members in their fixed writing order.
  static nlohmann::ordered_json encode(const PersistedState& state);
  // encode() as compact UTF-8 JSON text.
  static std::string encodeText(const PersistedState& state);

  // The state of a JSON object; never fails (anything unusable is dropped or
  // kept aside). `object` must be a JSON object.
  static PersistedState decode(const nlohmann::ordered_json& object, const IdGenerator& newId,
                               const RuleReadable& isReadable);

  // The integer member "schemaVersion", or 1 when missing or not an integer.
  static qint64 schemaVersionOf(const nlohmann::ordered_json& object);
};

}  // namespace vantor
