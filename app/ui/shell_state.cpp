/*
 * Turns the controller's signals into what QML binds to, and into theme, language, titles and
 * sheets. onControllerChanged() brings theme, language and page up to date in one go, while the
 * single signals run just the part they concern. Pending links and errors are pulled from the
 * controller by the openPending and showPending methods, which do nothing until layout() has
 * stored a profile, so layout() has to run before firstFrame(). One flag per sheet keeps a second
 * one of its kind from opening, and together the flags hold back the update prompt. Answers that
 * come later are guarded by a lifetime token, and a shell without a controller shows only a
 * start-up failure.
 */
#include "ui/shell_state.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QWindow>

#include "base/async/unawaited.h"
#include "core/net/tls_library.h"
#include "l10n/app_language_locale.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/installer_texts.h"
#include "l10n/l10n.h"
#include "l10n/native_labels.h"
#include "l10n/notification_texts.h"
#include "models/subscription.h"
#include "state/update_state_holder.h"
#include "state/vantor_controller.h"
#include "theme/ui_theme.h"
#include "ui/generated/vantor_texts.h"
#include "ui/page_sources.h"
#include "ui/sheet_manager.h"
#include "ui/ui_session.h"
#include "uiengine/window_plugin.h"

namespace vantor {

namespace {

// The coroutine goes on after toggleMaximized() has dropped its task, so it holds its own copies
// of the pointer and the token and never touches the shell. A failed call to the window ends it
// quietly.
QCoro::Task<void> toggleMaximizedOf(WindowPlugin* window, LifetimeToken life) {
  try {
    const bool maximized = co_await window->isMaximized();
    // The shell may have been destroyed during the question; the window is not touched after that.
    if (life.expired()) co_return;
    QCoro::Task<void> change = maximized ? window->restore() : window->maximize();
    co_await std::move(change);
  } catch (...) {
  }
}

// An error counts as visible: a prompt is never held back by a failed question.
QCoro::Task<void> askVisible(WindowPlugin* window, LifetimeToken life, std::function<void(bool)> then) {
  // Starts as true so that a throw from isVisible() leaves it so and `then` still runs.
  bool visible = true;
  try {
    visible = co_await window->isVisible();
  } catch (...) {
  }
  // `then` captures the shell, so it must not run once the token has expired.
  if (!life.expired()) then(visible);
}

// Runs `then` once a sheet has closed, whatever its result was. The parameters are taken by value
// because the coroutine outlives the call that started it.
QCoro::Task<void> afterClose(SharedResult<QVariant> closed, LifetimeToken life, std::function<void()> then) {
  co_await closed;
  if (!life.expired()) then();
}

}  // namespace

// Nothing pending is presented here, as there is no profile yet. The closing onControllerChanged()
// sets theme and language and sends the first texts; its followPage() has no effect before the
// first layout.
ShellState::ShellState(UiSession& session, VantorController& controller, WindowPlugin* window,
                       LocaleSource locales, QObject* parent)
    : QObject(parent), m_session(session), m_controller(&controller), m_window(window), m_locales(std::move(locales)) {
  // The desktop's locale change reaches the application object (and the windows); only
  // events to the application's thread pass here.
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  connect(&controller, &VantorController::themeModeChanged, this, &ShellState::followTheme);
  // `changed` goes out even when the language in effect stays the same, for example from "system"
  // to the language the system already had.
  connect(&controller, &VantorController::languageChanged, this, [this] {
    followLanguage();
    emit changed();
  });
  // followPage() runs first, so scrollToTop reaches QML before the new page name is announced.
  connect(&controller, &VantorController::pageChanged, this, [this] {
    followPage();
    emit changed();
  });
  connect(&controller, &VantorController::phaseChanged, this, &ShellState::changed);
  connect(&controller, &VantorController::currentNodeChanged, this, &ShellState::changed);
  // The system's locales are read again with every state, announced or not.
  connect(&controller, &VantorController::stateApplied, this, [this] {
    // States are applied far more widely than languages change, so `changed` is emitted here only
    // when followLanguage() reports a real difference.
    if (m_controller->language() == AppLanguage::system && followLanguage()) emit changed();
  });
  // These signals only say that something waits; the slots fetch it themselves. One that comes
  // before the first layout is therefore not lost: firstFrame() asks again.
  connect(&controller, &VantorController::importRequested, this, [this] { openPendingImport(); });
  connect(&controller, &VantorController::linkError, this, [this] { showPendingLinkError(); });
  connect(&controller, &VantorController::methodSwitchFailed, this, [this] { showPendingMethodSwitchFailure(); });
  connect(&controller, &VantorController::disconnectRefused, this, [this] { showPendingDisconnectRefusal(); });
  connect(controller.update(), &UpdateStateHolder::changed, this, [this] { tryUpdatePrompt(); });
  onControllerChanged();
}

// m_controller stays null here and no signal or event filter is connected, which is why the public
// methods test for null. The failure text is translated once and does not follow later language
// changes.
ShellState::ShellState(UiSession& session, QString startupFailure, AppLanguage language, QObject* parent)
    : QObject(parent), m_session(session), m_language(language) {
  m_session.setLanguage(language);
  m_startupFailure = VantorL10n::coreText(appLocale(language), startupFailure);
}

// Ends the lifetime before the members go, so that a coroutine still waiting finds its token
// expired and does not call into a destroyed shell.
ShellState::~ShellState() { m_lifetime.end(); }

// install() must have run on this engine before QML first uses `Shell`; without the property the
// cast gives null. C++ ownership keeps the engine from deleting an object it did not make.
ShellState* ShellState::create(QQmlEngine* engine, QJSEngine*) {
  auto* shell = engine->property("vantorShell").value<ShellState*>();
  QJSEngine::setObjectOwnership(shell, QJSEngine::CppOwnership);
  return shell;
}

void ShellState::install(QQmlEngine& engine) { engine.setProperty("vantorShell", QVariant::fromValue(this)); }

// A link that had to wait because nothing could edit it opens now.
void ShellState::setImportEditor(ImportEditor editor) {
  m_importEditor = std::move(editor);
  openPendingImport();
}

QObject* ShellState::controllerObject() const { return m_controller; }

// The qualifier is needed: the member hides the free function of the same name, and an unqualified
// call would recurse without end.
QUrl ShellState::pageSource(const QString& page) const { return vantor::pageSource(page); }

QUrl ShellState::toolSource(const QString& tool) const { return vantor::toolSource(tool); }

QString ShellState::pageName() const {
  return m_controller != nullptr ? enumName(m_controller->page()) : QStringLiteral("home");
}

bool ShellState::connected() const {
  return m_controller != nullptr && m_controller->phase() == ui::ConnectionPhase::connected;
}

// Without a controller the status reads as disconnected, as does a phase not named here.
QString ShellState::statusText() const {
  const VantorTexts& t = m_session.texts();
  switch (m_controller != nullptr ? m_controller->phase() : ui::ConnectionPhase::disconnected) {
    case ui::ConnectionPhase::connecting:
      return t.statusConnecting();
    case ui::ConnectionPhase::failed:
      return t.statusFailed();
    case ui::ConnectionPhase::connected:
      return t.statusConnected();
    default:
      return t.statusDisconnected();
  }
}

bool ShellState::hasServer() const { return m_controller != nullptr && m_controller->currentNode().has_value(); }

QString ShellState::serverText() const {
  if (const auto node = m_controller != nullptr ? m_controller->currentNode() : std::nullopt) return node->name;
  return m_session.texts().sidebarNoServer();
}

QString ShellState::fallbackNotice() const {
  return m_controller != nullptr ? m_controller->fallbackNotice().value_or(QString()) : QString();
}

// A width of 900 gives 208, 899 gives 192; so does the time before the first layout.
double ShellState::sidebarWidth() const { return m_profile && m_profile->width() >= 900 ? 208 : 192; }

// On a desktop the page alone decides, whatever the window's width. Elsewhere only subscriptions
// on a tablet have a width of their own; the rest take the profile's.
double ShellState::contentMaxWidth(ui::VantorPage page) const {
  const LayoutProfile p = profile();
  if (p.desktop()) {
    switch (page) {
      case ui::VantorPage::home:
        return 680;
      case ui::VantorPage::settings:
        return 620;
      case ui::VantorPage::subscriptions:
        return 760;
    }
  }
  if (page == ui::VantorPage::subscriptions && p.tablet()) return 1040;
  return p.maxContentWidth();
}

QVariantMap ShellState::contentMaxWidths() const {
  QVariantMap out;
  // A page added to the enum must be added here too, or QML finds no width under its name.
  for (const ui::VantorPage page : {ui::VantorPage::home, ui::VantorPage::subscriptions, ui::VantorPage::settings}) {
    out.insert(enumName(page), contentMaxWidth(page));
  }
  return out;
}

void ShellState::layout(double width, double height) {
  const LayoutProfile next = LayoutProfile::resolve(width, height);
  // Read before m_profile is assigned below, since afterwards the first layout could not be told
  // from a later one.
  const bool first = !m_profile.has_value();
  const bool wide = next.desktop() && width >= 680;
  // Only the step from narrow to wide closes the drawer: on a desktop, 600 to 700 does, 700 to 800
  // does not, and neither does a first layout at 700.
  if (next.desktop() && wide && !m_wide && !first) emit closeDrawer();
  m_wide = wide;
  // An empty optional differs from every profile, so the first layout always emits layoutChanged.
  if (m_profile != next) {
    m_profile = next;
    emit layoutChanged();
  }
  // followPage() skipped its work while there was no profile; now it records the page and, if that
  // is settings, reconciles notifications.
  if (first) onControllerChanged();
}

void ShellState::firstFrame() {
  // Subscriptions are fetched soon after a start: their first request finds the TLS
  // library loaded. An empty profile fetches nothing until a tool is opened, and does
  // not hold the library (some 5 MiB) meanwhile.
  if (m_controller == nullptr || !m_controller->subscriptions().isEmpty()) loadTlsLibraryAhead();
  // What the user brought along comes first; the update prompt waits for those sheets.
  m_firstFrameDone = true;
  // The update prompt goes last because the calls before it set the flags it checks. Its own guard
  // needs m_firstFrameDone, set above.
  openPendingImport();
  showPendingLinkError();
  showPendingMethodSwitchFailure();
  showPendingDisconnectRefusal();
  tryUpdatePrompt();
}

void ShellState::openTool(const QString& tool, const QVariantMap& args) { requestTool(tool, args, true); }

void ShellState::requestTool(const QString& tool, const QVariantMap& args, bool byUser) {
  // Each tool can lead to a fetch (a subscription, a ruleset, an update, a check), which
  // then finds the TLS library loaded while the user is still reading the sheet.
  loadTlsLibraryAhead();
  emit toolRequested(tool, args, byUser);
}

void ShellState::navigate(const QString& page) {
  if (m_controller == nullptr) return;
  // A name that matches no page leads to home.
  m_controller->setPage(enumFromName<ui::VantorPage>(page).value_or(ui::VantorPage::home));
}

void ShellState::statusTapped() {
  if (m_controller == nullptr) return;
  m_controller->setPage(ui::VantorPage::home);
  if (ui::Subscription* current = m_controller->currentSubscription()) {
    // toggleGroup() would collapse a group that is already open, hence the test.
    if (!m_controller->expanded().contains(current->id())) m_controller->toggleGroup(current->id());
  }
}

void ShellState::toggleConnection() {
  // Only the connected phase asks for a disconnect; in any other, connecting included, this asks
  // for a connection.
  if (m_controller != nullptr) m_controller->requestConnection(!connected());
}

void ShellState::minimizeWindow() {
  if (m_window != nullptr) runUnawaited(m_window->minimize());
}

void ShellState::toggleMaximized() {
  if (m_window != nullptr) toggleMaximizedOf(m_window, m_lifetime.token());
}

void ShellState::closeWindow() {
  if (m_window != nullptr) runUnawaited(m_window->close());
}

void ShellState::startWindowMove() {
  if (m_window != nullptr) runUnawaited(m_window->startDragging());
}

void ShellState::quit() { QCoreApplication::quit(); }

void ShellState::followWindow(QWindow* window) {
  // `update` reads this member and not the parameter, so signals of a window followed earlier only
  // recompute the state of the current one. Once the window is destroyed the pointer is null and
  // the last state stays.
  m_followed = window;
  if (window == nullptr) {
    setLifecycle(ui::AppLifecycle::hidden);
    return;
  }
  const auto update = [this] {
    if (m_followed == nullptr) return;
    // A minimised window can still report itself visible, so both are tested. Shown but not active
    // counts as inactive.
    const bool shown = m_followed->isVisible() && m_followed->visibility() != QWindow::Minimized;
    setLifecycle(!shown ? ui::AppLifecycle::hidden
                 : m_followed->isActive() ? ui::AppLifecycle::resumed
                                          : ui::AppLifecycle::inactive);
  };
  connect(window, &QWindow::activeChanged, this, update);
  connect(window, &QWindow::visibilityChanged, this, update);
  connect(window, &QWindow::visibleChanged, this, update);
  update();
}

void ShellState::setLifecycle(ui::AppLifecycle state) {
  // Kept for tryUpdatePrompt(), which is not called from here: a prompt held back by an inactive
  // window comes with the next retry.
  m_lifecycle = state;
  if (m_controller != nullptr) m_controller->setLifecycle(state);
}

// Reached from the update holder's changes, from firstFrame() and from the retry timer. The guards
// let only one visibility question and one update sheet exist at a time.
void ShellState::tryUpdatePrompt() {
  if (m_controller == nullptr || m_updateSheetShowing || m_askingVisibility || !m_firstFrameDone) return;
  // The prompt was withdrawn or already shown, so the retry timer has nothing left to wait for.
  if (!m_controller->update()->value().prompt) {
    m_promptRetry.reset();
    return;
  }
  // The shell's own sheets count before their frames exist: a tool opens its sheet
  // a moment after it is asked to.
  const bool ownSheet = m_importEditorOpen || m_linkErrorShowing || m_methodSwitchShowing || m_disconnectRefusalShowing ||
                        m_toolsOpening > 0;
  // An unknown lifecycle does not hold the prompt back; a known one must be resumed.
  const bool ready = m_profile && !ownSheet && m_session.sheets().depth() == 0 &&
                     m_controller->phase() != ui::ConnectionPhase::connecting &&
                     (!m_lifecycle || *m_lifecycle == ui::AppLifecycle::resumed);
  if (ready && m_window != nullptr && m_profile->desktop()) {
    // Set before the call because the answer may arrive before askVisible() returns; set
    // afterwards, the flag would stay true and block every later prompt.
    m_askingVisibility = true;
    askVisible(m_window, m_lifetime.token(), [this](bool visible) {
      m_askingVisibility = false;
      finishUpdatePrompt(visible);
    });
    return;
  }
  // With `ready` false this starts the retry timer.
  finishUpdatePrompt(ready);
}

void ShellState::finishUpdatePrompt(bool ready) {
  if (m_controller == nullptr || m_updateSheetShowing) return;
  // While the window answered, another sheet may have come.
  if (m_importEditorOpen || m_linkErrorShowing || m_methodSwitchShowing || m_disconnectRefusalShowing ||
      m_toolsOpening > 0 || m_session.sheets().depth() > 0) {
    ready = false;
  }
  if (ready) {
    m_promptRetry.reset();
    // The prompt may have gone while the window was being asked.
    if (!m_controller->update()->value().prompt) return;
    m_controller->update()->updatePromptShown();
    // Set before the request, as a receiver of toolRequested can run within the emit.
    m_updateSheetShowing = true;
    requestTool(QStringLiteral("update"), {}, false);
    return;
  }
  // A running timer is kept, so repeated refusals do not put off the next try.
  if (!m_promptRetry) {
    m_promptRetry = m_controller->clock().periodic(std::chrono::seconds(2), [this] { tryUpdatePrompt(); });
  }
}

// Until QML calls this, tryUpdatePrompt() returns at its first test and no further prompt opens.
void ShellState::updateSheetClosed() { m_updateSheetShowing = false; }

void ShellState::onControllerChanged() {
  if (m_controller == nullptr) return;
  followTheme();
  followLanguage();
  followPage();
  // Emitted last, so bindings read theme, language and page after all three are settled.
  emit changed();
}

void ShellState::followTheme() { m_session.theme().setAppearance(appearanceOf(m_controller->themeMode())); }

bool ShellState::followLanguage() {
  // The platform's locales are read anew only while they decide.
  const AppLanguage chosen = m_controller->language();
  const AppLanguage before = m_language;
  m_language = chosen == AppLanguage::system ? resolveAppLanguage(chosen, m_locales()) : chosen;
  // Compared with the language last sent, not with `before`: if the first choice equals the
  // default of m_language, nothing has changed, yet the texts were never sent.
  if (m_sentLanguage != m_language) {
    m_session.setLanguage(m_language);
    sendTexts();
  }
  return m_language != before;
}

void ShellState::followPage() {
  // Without a profile m_lastPage is left alone, so the first layout still sees the page as new.
  // Setting the same page again neither scrolls nor reconciles.
  if (m_profile && m_lastPage != m_controller->page()) {
    m_lastPage = m_controller->page();
    emit scrollToTop();
    if (*m_lastPage == ui::VantorPage::settings) m_controller->reconcileNotifications();
  }
}

bool ShellState::eventFilter(QObject* watched, QEvent* event) {
  // A filter on the application sees the events of all its objects, so the target is checked to
  // avoid a rebuild for each of them. The event is passed on, not consumed.
  if (event->type() == QEvent::LocaleChange && m_controller != nullptr &&
      (watched == QCoreApplication::instance() || (m_followed != nullptr && watched == m_followed.data())) &&
      m_controller->language() == AppLanguage::system) {
    onControllerChanged();
  }
  return QObject::eventFilter(watched, event);
}

void ShellState::sendTexts() {
  m_sentLanguage = m_language;
  // Read from the session, so setLanguage() must come before this call, as followLanguage() does
  // it.
  const AppLocalizations& l10n = m_session.texts().l10n();
  m_controller->setTrayLabels(nativeLabelsFor(l10n, false));
  m_controller->setNotificationTexts(notificationTextsFor(l10n));
  m_controller->update()->setInstallerTexts(installerTextsFor(m_language, l10n));
  const QString title = l10n.appName();
  // Languages can share one application name; the window is then not asked again.
  if (m_title == title) return;
  m_title = title;
  if (m_window != nullptr) runUnawaited(m_window->setTitle(title));
}

// Made on first use, because asking for the engine may be what creates it. The one component
// serves all the message sheets, which differ only in their options.
QQmlComponent* ShellState::infoBody() {
  if (m_infoBody == nullptr) {
    QQmlEngine* engine = m_session.sheets().engine();
    m_infoBody = new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/qt/qml/Vantor/Ui/InfoSheetBody.qml")), this);
  }
  return m_infoBody;
}

void ShellState::openPendingImport() {
  if (!m_profile || m_importEditorOpen || m_controller == nullptr) return;
  const bool toolEditor = !m_importEditor && !toolSource(QStringLiteral("addSubscription")).isEmpty();
  if (!m_importEditor && !toolEditor) return;
  // Taken only after every check has passed, so a link that cannot open yet stays with the
  // controller.
  const QVariant link = m_controller->takePendingImport();
  if (!link.isValid() || link.isNull()) return;
  m_importEditorOpen = true;
  // The two ways clear m_importEditorOpen differently: the tool through importEditorClosed(), the
  // editor function through the callback below. Both then look for the next link, so links open
  // one after another.
  if (toolEditor) {
    requestTool(QStringLiteral("addSubscription"), {{QStringLiteral("link"), link.toString()}}, false);
    return;
  }
  afterClose(m_importEditor(link.toString()), m_lifetime.token(), [this] {
    m_importEditorOpen = false;
    openPendingImport();
  });
}

void ShellState::importEditorOpened() { m_importEditorOpen = true; }

void ShellState::importEditorClosed() {
  // A close without an open editor does nothing.
  if (!m_importEditorOpen) return;
  m_importEditorOpen = false;
  openPendingImport();
}

void ShellState::showPendingLinkError() {
  if (!m_profile || m_linkErrorShowing || m_controller == nullptr) return;
  const QVariant text = m_controller->takePendingLinkError();
  if (!text.isValid() || text.isNull()) return;
  m_linkErrorShowing = true;
  SheetOptions options;
  options.titleSource = &m_session.texts();
  options.titleProperty = "linkErrorTitle";
  options.argument = QVariantMap{{QStringLiteral("coreText"), text.toString()}};
  afterClose(m_session.sheets().show(infoBody(), options), m_lifetime.token(), [this] {
    // The flag is cleared before the next look, which would otherwise return at once.
    m_linkErrorShowing = false;
    showPendingLinkError();
  });
}

void ShellState::showPendingMethodSwitchFailure() {
  if (!m_profile || m_controller == nullptr) return;
  if (m_methodSwitchShowing) {
    // A failure that comes while the sheet is up is taken and dropped, since the sheet's fixed
    // text already says it; it does not open again afterwards.
    m_controller->takePendingMethodSwitchFailure();
    return;
  }
  if (!m_controller->takePendingMethodSwitchFailure()) return;
  m_methodSwitchShowing = true;
  SheetOptions options;
  options.titleSource = &m_session.texts();
  options.titleProperty = "methodSwitchFailedTitle";
  options.argument = QVariantMap{{QStringLiteral("key"), QStringLiteral("methodSwitchOldNotDown")}};
  // A tap beside the sheet does not close it; the close button and Escape still do, as
  // `dismissible` keeps its default.
  options.barrierDismissible = false;
  afterClose(m_session.sheets().show(infoBody(), options), m_lifetime.token(),
             [this] { m_methodSwitchShowing = false; });
}

// The newest refusal is the one shown: a later one replaces what waited.
void ShellState::showPendingDisconnectRefusal() {
  if (!m_profile || m_disconnectRefusalShowing || m_controller == nullptr) return;
  const QVariant text = m_controller->takePendingDisconnectRefusal();
  if (!text.isValid() || text.isNull()) return;
  m_disconnectRefusalShowing = true;
  SheetOptions options;
  options.titleSource = &m_session.texts();
  options.titleProperty = "nativeWinDisconnectFailed";
  options.argument = QVariantMap{{QStringLiteral("coreText"), text.toString()}};
  // A refusal that came while this sheet was open is shown once it closes.
  afterClose(m_session.sheets().show(infoBody(), options), m_lifetime.token(), [this] {
    m_disconnectRefusalShowing = false;
    showPendingDisconnectRefusal();
  });
}

}  // namespace vantor
