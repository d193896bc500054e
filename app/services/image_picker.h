#pragma once

#include <QCoro/QCoroTask>
#include <QLocale>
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

// The desktop's own file chooser: the XDG desktop portal's when the session bus
// has one (it speaks the desktop's language and looks like its other dialogs),
// else Qt's file dialog (the platform's native one where Qt has it), window-modal
// over the window `parent` gives (none: a dialog of its own). Both start in the
// user's pictures folder, or home when there is none. The fallback needs a widget
// application object; without one the pick fails. It speaks the interface's
// language, which `language` gives when it opens (none: Qt's English).
class DialogImagePicker final : public ImagePicker {
 public:
  // `busName` names the D-Bus connection to ask (QDBusConnection::connectToBus);
  // empty: the session bus.
  explicit DialogImagePicker(std::function<QWindow*()> parent = {}, QString busName = {},
                             std::function<QLocale()> language = {})
      : m_parent(std::move(parent)), m_busName(std::move(busName)), m_language(std::move(language)) {}

  QCoro::Task<std::optional<QString>> pickImage() override;

 private:
  struct PortalAnswer;
  QCoro::Task<PortalAnswer> askPortal(QString folder);
  QCoro::Task<std::optional<QString>> widgetDialog(QString folder);

  std::function<QWindow*()> m_parent;
  QString m_busName;
  std::function<QLocale()> m_language;
};

// The name filter offered by the dialog.
QString imageNameFilter();
// The folder the dialog opens in: the user's pictures folder when it exists,
// else the home folder.
QString imageStartFolder();

}  // namespace vantor
