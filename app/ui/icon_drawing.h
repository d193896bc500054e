#pragma once

#include <QBrush>
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace vantor {

// One drawn path of an icon with the pen and brush it was drawn with. A pen or brush in
// the icon's own colour is drawn in the colour asked for at drawing time.
struct IconStroke {
  QPainterPath path;
  QPen pen;
  QBrush brush;
  bool penTakesColor = false;
  bool brushTakesColor = false;
};

// An interface icon as its vector source draws it: the paths in the source's units
// (viewBox), in drawing order.
struct IconDrawing {
  QRectF viewBox;
  QList<IconStroke> strokes;
};

// The colour that stands for "the icon's own colour" while an icon is recorded.
inline const QColor kIconOwnColor = QColor::fromRgb(0x010203);

QByteArray encodeIconDrawing(const IconDrawing& drawing);
// Nothing for bytes that are not one whole encoded drawing.
std::optional<IconDrawing> decodeIconDrawing(const QByteArray& bytes);

// The interface's icon `name` (app/assets/icons), read once from the resources; null for
// a name the set lacks. Any thread.
const IconDrawing* iconDrawing(const QString& name);

// Draws `drawing` into `box` in `color` (its alpha ignored: the caller sets the opacity),
// the source's units mapped onto the box as its vector renderer maps them, so the pixels
// are the same.
void drawIcon(QPainter* painter, const IconDrawing& drawing, const QRectF& box, const QColor& color);

}  // namespace vantor
