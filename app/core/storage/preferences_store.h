#pragma once

#include <QCoro/QCoroTask>

#include "core/model/app_preferences.h"

namespace vantor {

// Reads and writes the user's settings record as a whole. Never fails.
// Event-loop thread only.
class PreferencesStore {
 public:
  virtual ~PreferencesStore() = default;

  // The stored settings, defaults for anything missing or unreadable.
  virtual AppPreferences read() const = 0;
  // Stores the fields that differ from what is stored now.
  virtual QCoro::Task<void> write(AppPreferences preferences) = 0;
};

}  // namespace vantor
