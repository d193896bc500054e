#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

#include "base/async/clock.h"
#include "core/model/latency_view.h"
#include "core/model/retest_one.h"

namespace vantor {

class AppLocalizations;
class LatencyCellHolder;

// The colour role a latency text is drawn in.
enum class LatencyTone { secondary, success, warning, error };

struct LatencyLook {
  QString text;
  LatencyTone tone = LatencyTone::secondary;

  bool operator==(const LatencyLook&) const = default;
};

// No value: untested; 0 or less: failed; else "<ms> ms" coloured by its band.
LatencyLook latencyLook(const AppLocalizations& texts, std::optional<int> ms);
// The tone as QML reads it: "secondary", "success", "warning" or "error".
QString latencyToneName(LatencyTone tone);

// The sheet description for a retest that gave no fresh value.
QString retestNoteText(const AppLocalizations& texts, RetestNote note);

// One dot of the three-dot testing pulse at animation value `v` (0..1).
struct LatencyDot {
  double x = 0;        // centre, from the box's left edge
  double y = 0;        // centre, from the box's top edge (lifted while pulsing)
  double opacity = 0;  // times the colour's own opacity
};
LatencyDot latencyDot(int index, double v, bool reducedMotion, double dotSize = 4, double boxWidth = 24,
                      double boxHeight = 12);

// What a latency view shows of a changing cell: a test that starts keeps its
// testing look for at least the hold, a result that arrives sooner waits for the
// hold's end, and a new test during the hold drops that waiting result.
class NodeLatencyHold final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kHold{500};

  explicit NodeLatencyHold(Clock& clock, std::chrono::milliseconds hold = kHold, QObject* parent = nullptr);
  ~NodeLatencyHold() override;

  // Follows `holder` (none: keeps the shown cell); its value applies at once.
  void setSource(LatencyCellHolder* holder);

  const LatencyCell& shown() const { return m_shown; }
  bool holding() const { return m_holding; }

 signals:
  void shownChanged();

 private:
  void apply(const LatencyCell& cell);
  void startHold();
  void show(const LatencyCell& cell);

  Clock& m_clock;
  std::chrono::milliseconds m_hold;
  QPointer<LatencyCellHolder> m_source;
  QMetaObject::Connection m_sourceLink;
  LatencyCell m_shown;
  bool m_holding = false;
  TimerHandle m_timer;
  std::optional<LatencyCell> m_pending;
};

}  // namespace vantor
