#include "services/image_picker.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QFileDialog>
#include <QWindow>

#include <stdexcept>

namespace vantor {

QString imageNameFilter() { return QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.bmp)"); }

QCoro::Task<std::optional<QString>> DialogImagePicker::pickImage() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    throw std::runtime_error("the file dialog needs a widget application");
  }
  QPointer<QFileDialog> dialog = new QFileDialog();
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setNameFilter(imageNameFilter());
  if (QWindow* owner = m_parent ? m_parent() : nullptr) {
    dialog->winId();
    dialog->windowHandle()->setTransientParent(owner);
    dialog->setWindowModality(Qt::WindowModal);
  }
  dialog->open();
  const auto finished = co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog.isNull()) co_return std::nullopt;
  std::optional<QString> chosen;
  const QStringList files = dialog->selectedFiles();
  if (finished == QDialog::Accepted && !files.isEmpty()) chosen = files.first();
  dialog->deleteLater();
  co_return chosen;
}

}  // namespace vantor
