#pragma once

#include <QQmlContext>
#include <QStringList>

#include <chrono>
#include <memory>

#include "core/engine/engine_state.h"
#include "state/vantor_controller.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_update_center.h"
#include "support/fakes/fake_vantor_engine.h"
#include "support/ui/ui_harness.h"

namespace vantor::test {

// A scene over a controller on the fake engine and virtual time: the scene reaches the
// controller as `appController`. Engine publications settle the scene before returning.
struct ControllerScene {
  explicit ControllerScene(QSize size = {800, 600}) : ui(size) {
    ui.engine().rootContext()->setContextProperty(QStringLiteral("appController"), &controller);
  }

  QQuickItem* load(const QByteArray& qml) { return ui.loadScene(qml); }
  void publish(EngineState state) {
    engine.publishState(std::move(state));
    ui.settle();
  }
  void latency(LatencyView view) {
    engine.publishLatency(std::move(view));
    ui.settle();
  }
  void advance(std::chrono::milliseconds d) {
    clock.advance(d);
    ui.settle();
  }
  QString text(const QString& name) const { return ui.property(name, "text").toString(); }
  bool shown(const QString& name) const {
    QQuickItem* item = ui.find(name);
    return item != nullptr && item->isVisible();
  }

  // A subscription "s<id>" named "Provider <id>" with servers "<tag>" named "Server <tag>".
  static SubscriptionView provider(const QString& id, const QStringList& tags) {
    SubscriptionView v;
    v.id = id;
    v.displayName = QStringLiteral("Provider ") + id;
    v.url = QStringLiteral("https://example.com/") + id;
    for (const QString& tag : tags) v.nodes.append(NodeView{tag, QStringLiteral("Server ") + tag, std::nullopt});
    return v;
  }

  FakeClock clock;
  FakeVantorEngine engine{&clock};
  FakeUpdateCenter updates;
  VantorController controller{engine, &updates, clock};
  UiHarness ui;
};

}  // namespace vantor::test
