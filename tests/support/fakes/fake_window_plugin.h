/*
 * Replaces the real window with a call log and two flags. The three setup calls log themselves and
 * then answer from `script`, so a test can hold or fail them; the others finish within the call
 * and cannot be scripted. The log line is written before the answer is played, so a held or failed
 * call shows up too.
 */
#pragma once

#include <QStringList>

#include "support/fakes/scripted_call.h"
#include "uiengine/window_plugin.h"

namespace vantor::test {

// A window plug-in that records every call, in order, as a line of `calls`
// ("ensureInitialized", "waitUntilReadyToShow", "setTitle:<title>", …) and
// answers from `script`. `visible` and `maximized` follow the calls.
class FakeWindowPlugin final : public WindowPlugin {
 public:
  explicit FakeWindowPlugin(Clock* clock = nullptr) { script.timing.clock = clock; }

  QStringList calls;
  // Cleared by close() and set by no call here, so a test that needs a shown window sets it
  // itself.
  bool visible = false;
  bool maximized = false;

  struct Script {
    FakeTiming timing;
    ScriptedCall<void> ensureInitialized{&timing};
    ScriptedCall<void, WindowOptions> waitUntilReadyToShow{&timing};
    ScriptedCall<void, QString> setTitle{&timing};
  };
  Script script;

  QCoro::Task<void> ensureInitialized() override {
    calls.append(QStringLiteral("ensureInitialized"));
    return script.ensureInitialized.answer();
  }
  QCoro::Task<void> waitUntilReadyToShow(WindowOptions options) override {
    calls.append(QStringLiteral("waitUntilReadyToShow"));
    return script.waitUntilReadyToShow.answer(std::move(options));
  }
  QCoro::Task<void> setTitle(QString title) override {
    // Builds the log line from a copy, as the title is moved into the script's arguments on the
    // next line.
    calls.append(QStringLiteral("setTitle:") + title);
    return script.setTitle.answer(std::move(title));
  }
  QCoro::Task<bool> isVisible() override {
    calls.append(QStringLiteral("isVisible"));
    co_return visible;
  }
  QCoro::Task<void> minimize() override {
    // Leaves both flags alone: a maximized window still reports itself maximized after this.
    calls.append(QStringLiteral("minimize"));
    co_return;
  }
  QCoro::Task<void> maximize() override {
    calls.append(QStringLiteral("maximize"));
    maximized = true;
    co_return;
  }
  QCoro::Task<void> restore() override {
    calls.append(QStringLiteral("restore"));
    maximized = false;
    co_return;
  }
  QCoro::Task<bool> isMaximized() override {
    calls.append(QStringLiteral("isMaximized"));
    co_return maximized;
  }
  QCoro::Task<void> close() override {
    calls.append(QStringLiteral("close"));
    visible = false;
    co_return;
  }
  QCoro::Task<void> startDragging() override {
    calls.append(QStringLiteral("startDragging"));
    co_return;
  }
};

}  // namespace vantor::test
