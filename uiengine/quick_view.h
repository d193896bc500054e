#pragma once

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <memory>
#include <vector>

#include "uiengine/sliced_incubation.h"

namespace vantor {

// The QML engines of this process run their scripts in the interpreter and
// compile none to machine code: the script compiler puts each function it
// compiles into memory made executable for it, and every such change of the
// page tables stops each core the process has run on to flush them, while the
// interface's scripts are short bindings the interpreter runs well enough.
// The engine reads the switch from the environment as it is made; no program
// started from here inherits it, and a value the user set stays. The first
// call of main, before any thread exists.
void keepScriptsInterpreted();

// The UI engine's view: one Qt Quick window with its QML engine. The scene fills the
// window. A scene asked for before the view is ready (the host has not finished its
// window) is created once it is, so the module may ask early. The window and the
// engine are each made when first asked for (at the latest with the scene): a view
// that never shows a scene, as when started to the tray, carries neither. Main thread
// only.
class QuickView final {
 public:
  // Makes the scene's root item; null when it cannot (the view stays empty).
  using SceneFactory = std::function<QQuickItem*(QQmlEngine& engine)>;

  QuickView();
  ~QuickView();
  QuickView(const QuickView&) = delete;
  QuickView& operator=(const QuickView&) = delete;

  QQmlEngine& engine();
  bool hasEngine() const { return m_engine != nullptr; }
  // Makes the window when it does not exist yet.
  QQuickWindow& window();
  bool hasWindow() const { return m_window != nullptr; }
  // Runs `use` on the window as it is made (hooks in the order given), or at once when
  // it exists. A hook whose `context` is gone by then is skipped.
  void whenWindow(QObject* context, std::function<void(QQuickWindow&)> use);
  bool ready() const { return m_ready; }
  QQuickItem* scene() const { return m_scene; }

  // Runs on the engine as it is made, or at once when it exists: what its QML expects
  // before anything loads.
  void setEngineSetup(std::function<void(QQmlEngine&)> setup);
  // Replaces the scene, now when ready, else once ready.
  void runScene(SceneFactory factory);
  // Drops the scene and any scene still waiting.
  void clearScene();
  void markReady();
  // Runs after each scene the factory made is in the window.
  void setSceneBuiltHandler(std::function<void()> handler) { m_onSceneBuilt = std::move(handler); }
  // Runs when a scene is asked for before the view is ready (it waits).
  void setSceneWaitingHandler(std::function<void()> handler) { m_onSceneWaiting = std::move(handler); }

 private:
  void build();

  struct WindowHook {
    QPointer<QObject> context;
    bool hasContext = false;
    std::function<void(QQuickWindow&)> use;
  };

  // Before the engine: an engine's end still reaches its controller.
  std::unique_ptr<SlicedIncubationController> m_incubation;
  std::unique_ptr<QQmlEngine> m_engine;
  std::unique_ptr<QQuickWindow> m_window;
  std::vector<WindowHook> m_windowHooks;
  std::function<void(QQmlEngine&)> m_engineSetup;
  SceneFactory m_pending;
  std::function<void()> m_onSceneBuilt;
  std::function<void()> m_onSceneWaiting;
  QPointer<QQuickItem> m_scene;
  bool m_ready = false;
};

}  // namespace vantor
