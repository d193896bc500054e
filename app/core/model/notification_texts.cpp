/*
 * Fills a template in one pass over the original text, copying the stretches between placeholders
 * unchanged. Inserted values are not scanned again, so a name that itself contains "{date}" comes
 * out literally.
 */
#include "core/model/notification_texts.h"

#include <QRegularExpression>

namespace vantor {

QString NotificationTexts::fill(const QString& text, const std::optional<QString>& name,
                                const std::optional<QString>& date) {
  static const QRegularExpression placeholder(QStringLiteral(R"(\{(name|date)\})"));
  QString out;
  qsizetype last = 0;
  auto it = placeholder.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(text).mid(last, m.capturedStart() - last);
    const std::optional<QString>& value = m.captured(1) == u"name" ? name : date;
    // captured(0) is the whole placeholder, braces included.
    out += value ? *value : m.captured(0);
    last = m.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

}  // namespace vantor
