#pragma once

#include "core/contracts/file_handoff.h"

namespace vantor {

// Files cannot leave the application here: every hand-off fails with a text
// pointing the user at copying the log instead. Event-loop thread only.
class NoFileHandoff final : public FileHandoff {
 public:
  QCoro::Task<FileHandoffResult> handOff(QString path) override;
};

}  // namespace vantor
