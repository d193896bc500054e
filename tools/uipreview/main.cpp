#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>

#include "theme/system_appearance.h"
#include "theme/ui_theme.h"
#include "tools/uipreview/preview_options.h"
#include "tools/uipreview/preview_steps.h"
#include "ui/generated/vantor_texts.h"
#include "ui/ui_session.h"

Q_IMPORT_QML_PLUGIN(Vantor_UiPlugin)

namespace {

using namespace vantor;

// The preview's desktop: the look chosen on the command line, no motion (pictures
// show the end state), no high contrast.
class FixedAppearance final : public SystemAppearance {
 public:
  explicit FixedAppearance(bool dark) : m_dark(dark) {}
  bool prefersDark() const override { return m_dark; }
  bool reducedMotion() const override { return true; }
  bool highContrast() const override { return false; }

 private:
  bool m_dark;
};

QStringList argumentsOf(int argc, char** argv) {
  QStringList out;
  for (int i = 0; i < argc; ++i) out << QString::fromLocal8Bit(argv[i]);
  return out;
}

QUrl pageUrl(const QString& page) {
  if (page == QStringLiteral("gallery")) return QUrl(QStringLiteral("qrc:/qt/qml/Vantor/Preview/Gallery.qml"));
  return QUrl(QStringLiteral("qrc:/qt/qml/Vantor/Preview/Gallery.qml"));
}

void grabAndQuit(QQuickWindow& window, const QString& path) {
  const QPixmap shot = window.screen()->grabWindow(window.winId());
  if (shot.isNull() || !shot.save(path, "PNG")) {
    std::fprintf(stderr, "vantor-ui-preview: could not save the picture to %s\n", qPrintable(path));
    QCoreApplication::exit(1);
    return;
  }
  QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  QString error;
  const std::optional<preview::PreviewOptions> options = preview::parsePreviewOptions(argumentsOf(argc, argv), &error);
  if (!options) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 2;
  }
  if (options->scale != 1.0) qputenv("QT_SCALE_FACTOR", QByteArray::number(options->scale));
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);

  FixedAppearance appearance(options->dark);
  QQmlEngine engine;
  UiSession session(engine, appearance);
  session.setLanguage(options->language);
  session.theme().setTextScale(options->textScale);

  QQuickWindow window;
  window.setFlags(Qt::Window | Qt::FramelessWindowHint);
  window.setTitle(session.texts().appName());
  window.resize(options->size);
  window.setColor(session.theme().background());
  session.attach(&window);

  QQmlComponent component(&engine, pageUrl(options->page));
  std::unique_ptr<QObject> rootObject(component.create());
  auto* root = qobject_cast<QQuickItem*>(rootObject.get());
  if (root == nullptr) {
    std::fprintf(stderr, "vantor-ui-preview: %s\n", qPrintable(component.errorString()));
    return 1;
  }
  root->setParentItem(window.contentItem());
  const auto fit = [&] { root->setSize(window.size()); };
  QObject::connect(&window, &QWindow::widthChanged, root, fit);
  QObject::connect(&window, &QWindow::heightChanged, root, fit);
  fit();

  preview::PreviewSteps steps(window, options->steps, [&](const QString& stepError) {
    if (!stepError.isEmpty()) {
      std::fprintf(stderr, "vantor-ui-preview: %s\n", qPrintable(stepError));
      QCoreApplication::exit(1);
      return;
    }
    if (options->screenshot.isEmpty()) return;
    // The picture is taken from the X server once the steps' results are on screen.
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window,
                     [&] { QTimer::singleShot(0, &window, [&] { grabAndQuit(window, options->screenshot); }); },
                     Qt::SingleShotConnection);
    window.update();
  });
  QObject::connect(&window, &QQuickWindow::frameSwapped, &steps, [&] { steps.start(); }, Qt::SingleShotConnection);
  window.show();
  const int code = app.exec();
  rootObject.reset();
  return code;
}
