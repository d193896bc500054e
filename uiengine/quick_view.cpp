#include "uiengine/quick_view.h"

#include <utility>

#include "base/process/child_environment.h"

namespace vantor {

namespace {

// A third of a frame: a slice and a frame that takes in much of what was made (a page
// coming into sight, some 10 ms) still fit one frame's 16 ms when they share a turn.
constexpr int kIncubationSliceMs = 5;

}  // namespace

void keepScriptsInterpreted() { process::setForThisProcessOnly("QV4_JIT_CALL_THRESHOLD", "2000000000"); }

QuickView::QuickView() = default;

QuickView::~QuickView() {
  delete m_scene.data();
  m_window.reset();
  m_engine.reset();
  m_incubation.reset();
}

QQuickWindow& QuickView::window() {
  if (m_window == nullptr) {
    m_window = std::make_unique<QQuickWindow>();
    const auto fit = [this] {
      if (m_scene != nullptr) m_scene->setSize(m_window->size());
    };
    QObject::connect(m_window.get(), &QWindow::widthChanged, m_window.get(), fit);
    QObject::connect(m_window.get(), &QWindow::heightChanged, m_window.get(), fit);
    const std::vector<WindowHook> hooks = std::exchange(m_windowHooks, {});
    for (const WindowHook& hook : hooks) {
      if (!hook.hasContext || hook.context != nullptr) hook.use(*m_window);
    }
  }
  return *m_window;
}

void QuickView::whenWindow(QObject* context, std::function<void(QQuickWindow&)> use) {
  if (m_window != nullptr) {
    use(*m_window);
    return;
  }
  m_windowHooks.push_back(WindowHook{context, context != nullptr, std::move(use)});
}

QQmlEngine& QuickView::engine() {
  if (m_engine == nullptr) {
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (m_engineSetup) m_engineSetup(*m_engine);
  }
  return *m_engine;
}

void QuickView::setEngineSetup(std::function<void(QQmlEngine&)> setup) {
  m_engineSetup = std::move(setup);
  if (m_engine != nullptr && m_engineSetup) m_engineSetup(*m_engine);
}

void QuickView::runScene(SceneFactory factory) {
  m_pending = std::move(factory);
  if (m_ready) {
    build();
  } else if (m_onSceneWaiting) {
    m_onSceneWaiting();
  }
}

void QuickView::clearScene() {
  m_pending = nullptr;
  delete m_scene.data();
}

void QuickView::markReady() {
  m_ready = true;
  if (m_pending) build();
}

void QuickView::build() {
  SceneFactory factory = std::exchange(m_pending, nullptr);
  delete m_scene.data();
  // The window comes first: what follows it is in place before the scene loads.
  QQuickWindow& shown = window();
  // What the scene loads asynchronously is made in slices between the window's frames.
  if (m_incubation == nullptr) m_incubation = std::make_unique<SlicedIncubationController>(kIncubationSliceMs);
  m_incubation->followFrames(&shown);
  engine().setIncubationController(m_incubation.get());
  m_scene = factory(engine());
  if (m_scene == nullptr) return;
  m_scene->setParentItem(shown.contentItem());
  m_scene->setSize(shown.size());
  if (m_onSceneBuilt) m_onSceneBuilt();
}

}  // namespace vantor
