/*
 * Builds a changed copy of the stored state: what the changes name replaces the old value, the
 * rest carries over, and the source object stays as it was.
 */
#include "core/storage/persisted_state.h"

namespace vantor {

PersistedState PersistedState::copyWith(const PersistedStateChanges& changes) const {
  PersistedState out = *this;
  out.schemaVersion = kCurrentSchemaVersion;
  if (changes.subscriptions) out.subscriptions = *changes.subscriptions;
  out.selectedTag = changes.selectedTag.applyTo(selectedTag);
  if (changes.userRules) out.userRules = *changes.userRules;
  if (changes.subscriptionFetchRevision) out.subscriptionFetchRevision = *changes.subscriptionFetchRevision;
  return out;
}

}  // namespace vantor
