/*
 * Runs the sheet's two ways in, a picked image and a dropped file, as coroutines that end in a
 * QrOutcome. pickOutcome and dropOutcome turn exceptions into values, deliver passes the value on
 * if the sheet still exists, and the handler there updates link, problem and busy flag before one
 * changed(). Both ways share m_busy, so one runs at a time.
 */
#include "qr_sheet_state.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>

#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "models/vantor_validation_exception.h"
#include "services/byte_stream.h"
#include "services/qr_service.h"
#include "subscription_devices.h"
#include "ui/texts_scope.h"

namespace vantor {

namespace {

// What a pick or drop ended with: a link, nothing, or a refusal.
struct QrOutcome {
  std::optional<QString> link;
  std::exception_ptr failure;
  bool tooLarge = false;
  bool readFailed = false;
};

// Catches everything, so the handler behind deliver gets a value and can clear the busy flag after
// a failed pick too.
QCoro::Task<QrOutcome> pickOutcome(QCoro::Task<std::optional<QString>> picking) {
  QrOutcome out;
  try {
    out.link = co_await std::move(picking);
  } catch (...) {
    out.failure = std::current_exception();
  }
  co_return out;
}

// Owns the stream and a share of the service, so both last until the coroutine ends even if the
// sheet goes first. Reading and decoding have separate try blocks because their failures show
// different messages.
QCoro::Task<QrOutcome> dropOutcome(std::unique_ptr<ByteStream> stream, std::shared_ptr<QrService> qr) {
  QrOutcome out;
  QByteArray bytes;
  try {
    QCoro::Task<QByteArray> reading = readImageBounded(std::move(stream));
    bytes = co_await std::move(reading);
  } catch (const QrTooLarge&) {
    out.tooLarge = true;
    co_return out;
  } catch (...) {
    out.readFailed = true;
    co_return out;
  }
  // Checks the bytes in hand, since a stream may report no length; exactly kQrMaxBytes is still
  // accepted.
  if (bytes.size() > kQrMaxBytes) {
    out.tooLarge = true;
    co_return out;
  }
  try {
    QCoro::Task<QString> decoding = qr->decodeOnWorker(std::move(bytes));
    out.link = co_await std::move(decoding);
  } catch (...) {
    out.failure = std::current_exception();
  }
  co_return out;
}

// Callers drop the returned task: a QCoro task starts at once and runs on without it. The
// parameters are values so that they live in the coroutine's frame.
QCoro::Task<void> deliver(QCoro::Task<QrOutcome> outcome, LifetimeToken life, std::function<void(QrOutcome)> then) {
  QrOutcome out = co_await std::move(outcome);
  // Must stay between the await and the call, as `then` holds a bare pointer to the sheet.
  if (life.expired()) co_return;
  then(std::move(out));
}

}  // namespace

QrSheetState::~QrSheetState() { m_lifetime.end(); }

void QrSheetState::setTexts(QObject* texts) {
  if (m_texts == texts) return;
  if (m_texts) disconnect(m_texts, nullptr, this, nullptr);
  m_texts = texts;
  if (texts != nullptr) connect(texts, SIGNAL(changed()), this, SIGNAL(changed()));
  emit changed();
}

void QrSheetState::setDevices(SubscriptionDevices* devices) {
  m_devices = devices;
  emit changed();
}

void QrSheetState::setDragging(bool dragging) {
  if (m_dragging == dragging) return;
  m_dragging = dragging;
  emit changed();
}

QString QrSheetState::preview() const { return m_link.isEmpty() ? QString() : subscriptionLinkPreview(m_link); }

QString QrSheetState::error() const {
  const AppLocalizations& l10n = textsL10n(m_texts);
  switch (m_problem) {
    case Problem::none: return {};
    case Problem::core: return VantorL10n::coreText(textsScope(m_texts), m_coreText);
    case Problem::tooLarge: return l10n.qrTooLarge();
    case Problem::readFailed: return l10n.qrReadFailed();
    case Problem::openFailed: return l10n.qrOpenFailed();
    case Problem::decodeFailed: return l10n.qrDecodeFailed();
  }
  return {};
}

// Emits nothing; callers send changed() once the rest of the state is set. Omitting coreText
// clears the old text.
void QrSheetState::setProblem(Problem problem, const QString& coreText) {
  m_problem = problem;
  m_coreText = coreText;
}

// The old link goes before the picker opens, so a pick that ends with nothing leaves none; a drop
// keeps the old link until a new one is decoded.
void QrSheetState::pick() {
  if (m_busy || !m_devices) return;
  m_link.clear();
  m_busy = true;
  setProblem(Problem::none);
  emit changed();
  // Comes last, because the task may finish inside this call and reset m_busy.
  runPick();
}

void QrSheetState::runPick() {
  const LifetimeToken life = m_lifetime.token();
  QCoro::Task<QrOutcome> outcome = pickOutcome(m_devices->qr().pickSubscriptionImage());
  deliver(std::move(outcome), life, [this](QrOutcome out) {
    m_busy = false;
    if (out.link) m_link = *out.link;
    if (out.failure) {
      try {
        std::rethrow_exception(out.failure);
      } catch (const VantorValidationException& e) {
        setProblem(Problem::core, e.message());
      } catch (...) {
        setProblem(Problem::openFailed);
      }
    }
    emit changed();
  });
}

void QrSheetState::drop(const QList<QUrl>& urls) {
  // Comes first so that a drop ignored below still ends the drag state.
  setDragging(false);
  if (m_busy || !m_devices) return;
  // Only the first item counts; one that is not a file is no file.
  if (urls.isEmpty() || !urls.first().isLocalFile()) return;
  const QString path = urls.first().toLocalFile();
  if (path.isEmpty()) return;
  runDrop(path);
}

void QrSheetState::runDrop(QString path) {
  std::unique_ptr<ByteStream> stream = m_devices->qr().open(path);
  // An absent length counts as 0 and passes here; dropOutcome then checks the real size.
  if (stream->reportedLength().value_or(0) > kQrMaxBytes) {
    setProblem(Problem::tooLarge);
    emit changed();
    return;
  }
  m_busy = true;
  setProblem(Problem::none);
  emit changed();
  const LifetimeToken life = m_lifetime.token();
  QCoro::Task<QrOutcome> outcome = dropOutcome(std::move(stream), m_devices->qrService());
  deliver(std::move(outcome), life, [this](QrOutcome out) {
    m_busy = false;
    if (out.tooLarge) {
      setProblem(Problem::tooLarge);
    } else if (out.readFailed) {
      setProblem(Problem::readFailed);
    } else if (out.failure) {
      try {
        std::rethrow_exception(out.failure);
      } catch (const VantorValidationException& e) {
        setProblem(Problem::core, e.message());
      } catch (...) {
        setProblem(Problem::decodeFailed);
      }
    } else if (out.link) {
      m_link = *out.link;
    }
    emit changed();
  });
}

}  // namespace vantor
