#pragma once

#include "core/contracts/app_link_source.h"

namespace vantor {

// No launch links: none at start, none later. Event-loop thread only.
class NoAppLinks final : public AppLinkSource {
 public:
  Broadcaster<QString>& links() override { return m_links; }
  QCoro::Task<std::optional<QString>> takeLaunchUrl() override;

 private:
  Broadcaster<QString> m_links;
};

}  // namespace vantor
