#pragma once

#include "core/storage/key_value_store.h"
#include "core/storage/preferences_store.h"

namespace vantor {

// The settings record over a key-value store, one key per field. The
// key-value store must outlive this object.
class DefaultPreferencesStore final : public PreferencesStore {
 public:
  explicit DefaultPreferencesStore(KeyValueStore& store) : m_store(store) {}

  AppPreferences read() const override;
  // Writes, concurrently, only the keys whose values differ from the stored
  // ones; a language of `system` removes its key. Overlapping writes are not
  // serialised: each compares against the store as it was when it started.
  QCoro::Task<void> write(AppPreferences preferences) override;

 private:
  KeyValueStore& m_store;
};

}  // namespace vantor
