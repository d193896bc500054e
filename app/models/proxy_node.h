#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

namespace vantor::ui {

// One server as the screens show it; immutable.
struct ProxyNode {
  Q_GADGET
  Q_PROPERTY(QString tag MEMBER tag CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  // Empty when the node has no flag picture.
  Q_PROPERTY(QString flagCode READ flagCodeText CONSTANT)

 public:
  QString tag{};   // the key for selection and latency
  QString name{};  // without the flag emoji
  std::optional<QString> flagCode{};

  bool operator==(const ProxyNode&) const = default;
  QString flagCodeText() const { return flagCode.value_or(QString()); }
};

}  // namespace vantor::ui

Q_DECLARE_METATYPE(vantor::ui::ProxyNode)
