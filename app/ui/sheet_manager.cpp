#include "ui/sheet_manager.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

namespace vantor {

SheetManager::SheetManager(QQmlEngine& engine, QObject* parent)
    : SheetManager([&engine]() -> QQmlEngine& { return engine; }, parent) {}

SheetManager::SheetManager(std::function<QQmlEngine&()> engine, QObject* parent)
    : QObject(parent), m_engine(std::move(engine)) {}

SheetManager::~SheetManager() {
  for (Open& o : m_open) {
    delete o.popup.data();
  }
  // A sheet still open when its window goes away counts as dismissed, so
  // whoever awaits its answer goes on instead of waiting forever.
  for (Open& o : m_open) {
    o.done.complete(QVariant());
  }
}

SheetManager* SheetManager::create(QQmlEngine* engine, QJSEngine*) {
  auto* sheets = engine->property("vantorSheets").value<SheetManager*>();
  QJSEngine::setObjectOwnership(sheets, QJSEngine::CppOwnership);
  return sheets;
}

void SheetManager::attach(QQuickWindow* window) { m_window = window; }

QObject* SheetManager::top() const { return m_open.empty() ? nullptr : m_open.back().popup.data(); }

SharedResult<QVariant> SheetManager::show(QQmlComponent* content, const SheetOptions& options) {
  Completer<QVariant> done;
  if (m_window == nullptr || content == nullptr) {
    done.complete(QVariant());
    return done.result();
  }
  QQmlEngine& engine = m_engine();
  if (m_frame == nullptr) {
    m_frame = new QQmlComponent(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Vantor/Ui/VantorSheet.qml")), this);
  }
  const QVariantMap initial{
      {QStringLiteral("parent"), QVariant::fromValue(m_window->contentItem())},
      {QStringLiteral("title"), options.title},
      {QStringLiteral("description"), options.description},
      {QStringLiteral("dismissible"), options.dismissible},
      {QStringLiteral("barrierDismissible"), options.barrierDismissible.value_or(options.dismissible)},
      {QStringLiteral("titleSource"), QVariant::fromValue(options.titleSource)},
      {QStringLiteral("titleProperty"), QString::fromUtf8(options.titleProperty)},
      {QStringLiteral("content"), QVariant::fromValue(content)},
  };
  QObject* popup = m_frame->createWithInitialProperties(initial, engine.rootContext());
  if (popup == nullptr) {
    qWarning("sheet frame failed: %s", qPrintable(m_frame->errorString()));
    done.complete(QVariant());
    return done.result();
  }
  QJSEngine::setObjectOwnership(popup, QJSEngine::CppOwnership);
  popup->setParent(this);
  connect(popup, SIGNAL(finished(QVariant)), this, SLOT(onSheetFinished(QVariant)));
  m_open.push_back(Open{popup, done, m_window->activeFocusItem(), {}});
  QMetaObject::invokeMethod(popup, "open");
  emit depthChanged();
  return done.result();
}

void SheetManager::open(QQmlComponent* content, const QVariantMap& map, const QJSValue& onClosed) {
  SheetOptions options;
  options.title = map.value(QStringLiteral("title")).toString();
  options.description = map.value(QStringLiteral("description")).toString();
  options.dismissible = map.value(QStringLiteral("dismissible"), true).toBool();
  if (map.contains(QStringLiteral("barrierDismissible"))) {
    options.barrierDismissible = map.value(QStringLiteral("barrierDismissible")).toBool();
  }
  options.titleSource = map.value(QStringLiteral("titleSource")).value<QObject*>();
  options.titleProperty = map.value(QStringLiteral("titleProperty")).toString().toUtf8();
  const std::size_t before = m_open.size();
  show(content, options);
  if (m_open.size() > before) {
    m_open.back().onClosed = onClosed;
  }
}

void SheetManager::closeTop(const QVariant& result) {
  if (QObject* popup = top()) {
    QMetaObject::invokeMethod(popup, "finish", Q_ARG(QVariant, result));
  }
}

void SheetManager::onSheetFinished(const QVariant& result) {
  QObject* popup = sender();
  auto it = std::find_if(m_open.begin(), m_open.end(), [popup](const Open& o) { return o.popup == popup; });
  if (it == m_open.end()) {
    return;
  }
  Open entry = std::move(*it);
  m_open.erase(it);
  popup->deleteLater();
  if (entry.opener != nullptr) {
    entry.opener->forceActiveFocus(Qt::PopupFocusReason);
  }
  emit depthChanged();
  if (entry.onClosed.isCallable()) {
    entry.onClosed.call({m_engine().toScriptValue(result)});
  }
  entry.done.complete(result);
}

}  // namespace vantor
