#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

#include "base/async/broadcaster.h"

namespace vantor {

// Launch links: the one the application started with and those opened while
// it runs. Event-loop thread only.
class AppLinkSource {
 public:
  virtual ~AppLinkSource() = default;

  // Link texts opened while the application runs.
  virtual Broadcaster<QString>& links() = 0;
  // The link the application was started with; an empty text or any failure gives none.
  virtual QCoro::Task<std::optional<QString>> takeLaunchUrl() = 0;
};

}  // namespace vantor
