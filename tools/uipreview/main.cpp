#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ctime>
#include <memory>
#include <unistd.h>

#include "models/interface_enums.h"
#include "pages/qml_modules.h"
#include "state/vantor_controller.h"
#include "support/fake_clock.h"
#include "core/model/vantor_failure.h"
#include "pages/subscriptions/subscription_devices.h"
#include "services/byte_stream.h"
#include "services/clipboard_reader.h"
#include "services/image_picker.h"
#include "services/qr_service.h"
#include "support/fakes/fake_vantor_engine.h"
#include "theme/system_appearance.h"
#include "theme/ui_theme.h"
#include "support/fakes/fake_update_center.h"
#include "tools/uipreview/preview_options.h"
#include "tools/uipreview/preview_steps.h"
#include "tools/uipreview/scenario.h"
#include "ui/generated/vantor_texts.h"
#include "app.h"
#include "ui/shell_state.h"
#include "ui/ui_session.h"
#include "uiengine/qt_window_plugin.h"
#include "uiengine/quick_view.h"

VANTOR_IMPORT_QML_MODULES()

namespace {

using namespace vantor;

// The preview's desktop: no motion (pictures show the end state), no high contrast.
class PreviewAppearance final : public SystemAppearance {
 public:
  bool prefersDark() const override { return false; }
  bool reducedMotion() const override { return true; }
  bool highContrast() const override { return false; }
};

QStringList argumentsOf(int argc, char** argv) {
  QStringList out;
  for (int i = 0; i < argc; ++i) out << QString::fromLocal8Bit(argv[i]);
  return out;
}

// Milliseconds since this process started, from the kernel's start time.
double msSinceProcessStart() {
  QFile stat(QStringLiteral("/proc/self/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = stat.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 20) return -1;
  const double startTicks = fields[19].toDouble();  // field 22 of the whole line
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const double nowMs = boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6;
  return nowMs - startTicks * 1000.0 / sysconf(_SC_CLK_TCK);
}

qint64 memoryKb(const char* key) {
  QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
  if (!rollup.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : rollup.readAll().split('\n')) {
    if (line.startsWith(key)) return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
  }
  return -1;
}

// The items in the scene that are shown, the pictures among them that are read, and
// whether one is still being read on Qt Quick's image thread.
struct ImagesState {
  int items = 0;
  int read = 0;
  bool loading = false;
  bool operator==(const ImagesState&) const = default;
};
void addImagesOf(const QQuickItem* item, ImagesState& state) {
  if (item->isVisible()) ++state.items;
  if (item->inherits("QQuickImageBase") && item->isVisible()) {
    const int status = item->property("status").toInt();
    if (status == 1) ++state.read;
    if (status == 2) state.loading = true;
  }
  for (const QQuickItem* child : item->childItems()) addImagesOf(child, state);
}
ImagesState imagesOf(QQuickWindow& window) {
  ImagesState state;
  addImagesOf(window.contentItem(), state);
  return state;
}

// Runs `then` once no shown picture is being read; looked at again every few ms.
void whenImagesRead(QQuickWindow& window, std::function<void()> then) {
  if (!imagesOf(window).loading) {
    then();
    return;
  }
  QTimer::singleShot(5, &window, [&window, then = std::move(then)]() mutable { whenImagesRead(window, std::move(then)); });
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

// Frames in a row that must leave the scene as it was before the picture is taken:
// rows made a batch a frame come one frame after another.
constexpr int kStillFrames = 3;

// Grabs a frame asked for once every picture shown was read and kStillFrames frames
// in a row brought no item or picture: else asks again.
void grabOnceImagesRead(QQuickWindow& window, const QString& path, int still = 0) {
  whenImagesRead(window, [&window, path, still] {
    const ImagesState asked = imagesOf(window);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&window, path, asked, still] {
          QTimer::singleShot(0, &window, [&window, path, asked, still] {
            if (imagesOf(window) != asked) {
              grabOnceImagesRead(window, path);
            } else if (still + 1 >= kStillFrames) {
              grabAndQuit(window, path);
            } else {
              grabOnceImagesRead(window, path, still + 1);
            }
          });
        },
        Qt::SingleShotConnection);
    window.update();
  });
}

ui::VantorPage pageOf(const QString& name) {
  return enumFromName<ui::VantorPage>(name).value_or(ui::VantorPage::home);
}

// A file dialog that answers at once: a file, or cancelled.
class SamplePicker final : public ImagePicker {
 public:
  explicit SamplePicker(bool picks) : m_picks(picks) {}
  QCoro::Task<std::optional<QString>> pickImage() override {
    std::optional<QString> path;
    if (m_picks) path = QStringLiteral("/tmp/code.png");
    co_return path;
  }

 private:
  bool m_picks;
};

// A small image file of a few bytes.
class SampleImage final : public ByteStream {
 public:
  std::optional<qint64> reportedLength() override { return 4; }
  std::optional<QByteArray> readChunk(qint64) override {
    if (m_read) return std::nullopt;
    m_read = true;
    return QByteArray("\x89PNG", 4);
  }

 private:
  bool m_read = false;
};

}  // namespace

int main(int argc, char** argv) {
  vantor::keepScriptsInterpreted();
  QString error;
  const std::optional<preview::PreviewOptions> options = preview::parsePreviewOptions(argumentsOf(argc, argv), &error);
  if (!options) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 2;
  }
  if (options->scale != 1.0) qputenv("QT_SCALE_FACTOR", QByteArray::number(options->scale));
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);

  // The sample engine, fed from the scenario file.
  test::FakeClock clock;
  clock.setWallMs(QDateTime::currentMSecsSinceEpoch());
  test::FakeVantorEngine engine(&clock);
  std::optional<preview::Scenario> scenario;
  if (!options->scenario.isEmpty()) {
    scenario = preview::loadScenario(options->scenario, QDateTime::currentMSecsSinceEpoch(), &error);
    if (!scenario) {
      std::fprintf(stderr, "vantor-ui-preview: %s\n", qPrintable(error));
      return 2;
    }
  }
  if (scenario) {
    engine.proxyPort = scenario->proxyPort;
    if (!scenario->kernelVersion.isEmpty()) engine.info.kernelVersion = scenario->kernelVersion;
    engine.screenText = scenario->diagnosticText;
  }
  engine.script.exportDiagnostics.push(
      FileHandoffSaved{QStringLiteral("/home/user/Downloads/vantor-diagnostics-20261214-0930.zip"), true});
  test::FakeUpdateCenter updates;
  if (scenario && scenario->update) {
    updates.publish(*scenario->update);
    // A folder that keeps updates off leaves nothing to install to.
    if (scenario->update->refusedFolder) updates.updateTarget = UpdateTarget::fallback();
  }
  EngineState state = scenario ? scenario->state : EngineState{};
  state.prefs.language = options->language;
  state.prefs.appearance = options->dark ? Appearance::dark : Appearance::light;
  engine.publishState(state);
  if (scenario) {
    engine.publishLatency(scenario->latency);
    engine.publishTraffic(scenario->traffic);
    if (scenario->retestNote) engine.script.retestNode.setFallback(scenario->retestNote);
  }

  PreviewAppearance appearance;
  QuickView view;
  QQuickWindow& window = view.window();
  QtWindowPlugin windowPlugin(window);
  windowPlugin.onCloseRequested = [] { QCoreApplication::quit(); };
  WindowOptions windowOptions;
  windowOptions.size = options->size;
  windowOptions.minimumSize = QSize(360, 440);
  windowOptions.titleBarStyle = TitleBarStyle::hidden;
  windowPlugin.apply(windowOptions);

  // The add-subscription sheets over sample devices: every picked or dropped image reads
  // as the scenario's QR link (none: the dialog is cancelled).
  const QString qrLink = scenario ? scenario->qrLink : QString();
  auto picker = std::make_shared<SamplePicker>(!qrLink.isEmpty());
  auto qr = std::make_shared<QrService>(
      *picker, [](const QString&) { return std::make_unique<SampleImage>(); },
      [qrLink](const QByteArray&) { return qrLink; });
  SubscriptionDevices devices(picker, qr, std::make_shared<SystemClipboardReader>());
  devices.install(view.engine());
  if (scenario && !scenario->ruleSaveFailure.isEmpty()) {
    engine.onCommand = [&engine, failure = scenario->ruleSaveFailure] {
      engine.failNextUpsert = std::make_exception_ptr(VantorFailure(FailureCode::invalidRuleDomain, failure));
    };
    engine.onCommand();
  }

  VantorApp root(view, appearance, &windowPlugin);
  root.session().theme().setTextScale(options->textScale);
  VantorController controller(engine, scenario && scenario->update ? &updates : nullptr, clock);
  // Every check the preview runs ends on the scenario's report.
  QTimer checks;
  std::size_t answered = 0;
  QObject::connect(&checks, &QTimer::timeout, [&] {
    for (; answered < std::size_t(engine.checks.size()); ++answered) {
      if (scenario && scenario->checkReport) engine.checks[qsizetype(answered)]->publish(*scenario->checkReport);
    }
  });
  checks.start(50);
  controller.setPage(options->page == "gallery" ? ui::VantorPage::home : pageOf(options->page));
  if (scenario) {
    for (const QString& id : scenario->expanded) controller.toggleGroup(id);
  }
  if (options->startupFailure) {
    root.run(StartupFailure{
        QStringLiteral("岫珀没能正常启动（读不出本机数据），请彻底关闭岫珀后重新打开；仍不行请联系客服。")});
  } else {
    root.run(&controller);
  }
  window.setTitle(root.session().texts().appName());
  window.setColor(root.session().theme().background());
  if (options->page == "gallery") {
    view.runScene([](QQmlEngine& engine) -> QQuickItem* {
      QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Vantor/Preview/Gallery.qml")));
      QObject* object = component.create();
      if (object == nullptr) std::fprintf(stderr, "vantor-ui-preview: %s\n", qPrintable(component.errorString()));
      return qobject_cast<QQuickItem*>(object);
    });
  }
  view.markReady();
  if (view.scene() == nullptr) return 1;

  preview::PreviewSteps steps(window, options->steps, [&](const QString& stepError) {
    if (!stepError.isEmpty()) {
      std::fprintf(stderr, "vantor-ui-preview: %s\n", qPrintable(stepError));
      QCoreApplication::exit(1);
      return;
    }
    if (options->screenshot.isEmpty()) return;
    // The picture is taken from the X server once the steps' results are on screen,
    // the pictures read on the image thread among them.
    grabOnceImagesRead(window, options->screenshot);
  });
  QObject::connect(
      &window, &QQuickWindow::frameSwapped, &steps,
      [&] {
        if (options->report) {
          std::printf("first-frame-ms %.0f\n", msSinceProcessStart());
          std::fflush(stdout);
          QTimer::singleShot(options->idleMs, &window, [] {
            std::printf("rss-kb %lld\npss-kb %lld\n", memoryKb("Rss:"), memoryKb("Pss:"));
            std::fflush(stdout);
            QCoreApplication::quit();
          });
        }
        if (scenario) {
          for (const EngineEvent& e : scenario->events) engine.publishEvent(e);
        }
        steps.start();
      },
      Qt::SingleShotConnection);
  window.show();
  window.requestActivate();
  return app.exec();
}
