/*
 * Starts a server's retest and passes its note to a QML callback, with one waiting coroutine per
 * tag. The tag enters a process-wide set before the wait and leaves it on success or failure, so a
 * later tap can wait again.
 */
#include "ui/retest_notes.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <optional>

#include "core/model/enum_text.h"
#include "core/model/retest_one.h"
#include "state/vantor_controller.h"
#include "ui/generated/vantor_texts.h"
#include "ui/latency_display.h"

namespace vantor {

namespace {

QSet<QString>& awaiting() {
  static QSet<QString> tags;
  return tags;
}

// Parameters are taken by value because the coroutine outlives its caller: references would dangle
// after the first suspension.
QCoro::Task<void> awaitNote(QCoro::Task<std::optional<RetestNote>> retest, QString tag, QPointer<QObject> owner,
                            QJSValue onNote) {
  std::optional<RetestNote> note;
  try {
    note = co_await std::move(retest);
  } catch (const std::exception& e) {
    // A tag left behind would make add refuse it from then on, and its later notes would never
    // show.
    AwaitingRetestNotes::remove(tag);
    qWarning("retestNode failed: %s", e.what());
    co_return;
  } catch (...) {
    AwaitingRetestNotes::remove(tag);
    qWarning("retestNode failed");
    co_return;
  }
  // Removed before the callback, so that a retest started from inside it can register the same
  // tag.
  AwaitingRetestNotes::remove(tag);
  if (note && owner && onNote.isCallable()) onNote.call({enumName(*note)});
}

}  // namespace

bool AwaitingRetestNotes::add(const QString& tag) {
  if (awaiting().contains(tag)) return false;
  awaiting().insert(tag);
  return true;
}

void AwaitingRetestNotes::remove(const QString& tag) { awaiting().remove(tag); }

bool AwaitingRetestNotes::contains(const QString& tag) { return awaiting().contains(tag); }

qsizetype AwaitingRetestNotes::size() { return awaiting().size(); }

void RetestNotes::retest(QObject* controller, const QString& tag, QObject* owner, const QJSValue& onNote) {
  auto* c = qobject_cast<VantorController*>(controller);
  if (c == nullptr) return;
  QCoro::Task<std::optional<RetestNote>> retest = c->retestNode(tag);
  // The earlier tap already waits for this answer; this task runs on by itself.
  if (!AwaitingRetestNotes::add(tag)) return;
  // The tag is already registered here, since a ready answer may run the coroutine to its end
  // within this call.
  awaitNote(std::move(retest), tag, QPointer<QObject>(owner), onNote);
}

QString RetestNotes::noteText(QObject* texts, const QString& note, int) {
  auto* t = qobject_cast<VantorTexts*>(texts);
  const std::optional<RetestNote> n = enumFromName<RetestNote>(note);
  if (t == nullptr || !n) return {};
  return retestNoteText(t->l10n(), *n);
}

}  // namespace vantor
