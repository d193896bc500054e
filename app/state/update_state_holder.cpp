#include "state/update_state_holder.h"

namespace vantor {

QString UpdateStateHolder::offerVersion() const { return m_state.offer ? m_state.offer->release.version : QString(); }

qint64 UpdateStateHolder::offerSize() const { return m_state.offer ? m_state.offer->release.size : 0; }

QVariantMap UpdateStateHolder::offerNotes() const {
  QVariantMap out;
  if (!m_state.offer) return out;
  for (const auto& [language, text] : m_state.offer->release.notes) out.insert(language, text);
  return out;
}

}  // namespace vantor
