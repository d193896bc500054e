#pragma once

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QMimeData;
class QQuickItem;
class QQuickWindow;

namespace vantor::preview {

// Runs the preview's steps on a shown window, one after another, each once the scene
// has settled; reports the first step that cannot be done.
class PreviewSteps final : public QObject {
 public:
  PreviewSteps(QQuickWindow& window, QStringList steps, std::function<void(QString error)> done);
  void start();

 private:
  void next();
  QQuickItem* find(const QString& name) const;
  QString run(const QString& step);

  QQuickWindow& m_window;
  QStringList m_steps;
  std::function<void(QString)> m_done;
  int m_waits = 0;
  std::unique_ptr<QMimeData> m_dragData;  // a drag held over the window
};

}  // namespace vantor::preview
