#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWindow;

namespace vantor {

// The system's dialog for choosing one image file. Event-loop thread only.
class ImagePicker {
 public:
  virtual ~ImagePicker() = default;

  // The chosen file's path; none when the user cancelled. Never blocks the loop.
  virtual QCoro::Task<std::optional<QString>> pickImage() = 0;
};

// The widgets' file dialog, window-modal over the window `parent` gives (none: a
// dialog of its own). Needs a widget application object; without one the pick fails.
class DialogImagePicker final : public ImagePicker {
 public:
  explicit DialogImagePicker(std::function<QWindow*()> parent = {}) : m_parent(std::move(parent)) {}

  QCoro::Task<std::optional<QString>> pickImage() override;

 private:
  std::function<QWindow*()> m_parent;
};

// The name filter offered by the dialog.
QString imageNameFilter();

}  // namespace vantor
