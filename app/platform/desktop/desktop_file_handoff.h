#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "core/contracts/file_handoff.h"
#include "platform/desktop/desktop_bridge.h"
#include "platform/desktop/handoff_file_system.h"

namespace vantor {

// The user texts of a failed hand-off.
struct FileHandoffMessages {
  // "没能存进「下载」文件夹（<reason>）。", or without the brackets for an empty reason.
  static QString saveFailed(const QString& reason);
};

// Moves a finished file into the Downloads folder the host names, under the
// first free name ("x.zip", "x (2).zip" … "x (99).zip"), and asks the host to
// show it in the file manager. The source is deleted only after a good copy;
// a failed copy leaves no target. Fails with FileHandoffException.
// Event-loop thread only; the file work itself runs on a worker thread.
class DesktopFileHandoff final : public FileHandoff {
 public:
  static constexpr int kMaxCandidates = 99;

  explicit DesktopFileHandoff(std::shared_ptr<DesktopBridge> bridge,
                              std::shared_ptr<HandoffFileSystem> files = std::make_shared<HandoffFileSystem>());

  QCoro::Task<FileHandoffResult> handOff(QString path) override;

  // The first free name for `fileName` in `folder`, or none after 99 taken names.
  std::optional<QString> freeTarget(const QString& folder, const QString& fileName) const;
  static std::optional<QString> freeTargetIn(HandoffFileSystem& files, const QString& folder, const QString& fileName);

 private:
  std::shared_ptr<DesktopBridge> m_bridge;
  std::shared_ptr<HandoffFileSystem> m_files;
};

}  // namespace vantor
