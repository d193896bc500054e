#pragma once

#include <QObject>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace vantor {

// Hears the "Response" signal of one XDG desktop portal request: keeps the
// first answer and announces it. Event-loop thread only.
class PortalResponse final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  using Answer = std::pair<uint, QVariantMap>;

  const std::optional<Answer>& answer() const { return m_answer; }

 signals:
  void answered();

 public slots:
  void onResponse(uint response, const QVariantMap& results) {
    if (m_answer) return;
    m_answer = Answer{response, results};
    emit answered();
  }

 private:
  std::optional<Answer> m_answer;
};

}  // namespace vantor
