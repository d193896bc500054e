/*
 * Writes icon drawings to a binary stream, reads them back with checks, and paints them.
 * iconDrawing loads an encoded drawing from the resources, passes it through decodeIconDrawing and
 * keeps the outcome in a cache shared by the whole process; drawIcon replays the strokes of such a
 * drawing. Encoder and decoder must agree on magic, stream version and field order, so a change to
 * one needs the same change in the other.
 */
#include "ui/icon_drawing.h"

#include <QDataStream>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QMutex>
#include <QPainter>
#include <QTransform>

#include <memory>

namespace vantor {

namespace {

constexpr quint32 kIconDrawingMagic = 0x56494431;  // "VID1"
constexpr int kIconStreamVersion = QDataStream::Qt_6_4;

}  // namespace

QByteArray encodeIconDrawing(const IconDrawing& drawing) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out.setVersion(kIconStreamVersion);
  out << kIconDrawingMagic << drawing.viewBox << quint32(drawing.strokes.size());
  for (const IconStroke& s : drawing.strokes) {
    out << s.path << s.pen << s.brush << s.penTakesColor << s.brushTakesColor;
  }
  return bytes;
}

std::optional<IconDrawing> decodeIconDrawing(const QByteArray& bytes) {
  QDataStream in(bytes);
  in.setVersion(kIconStreamVersion);
  quint32 magic = 0;
  quint32 count = 0;
  IconDrawing drawing;
  in >> magic >> drawing.viewBox >> count;
  // The header is judged before a stroke is read: 1024 strokes pass, 1025 do not. An empty viewBox
  // is refused because drawIcon divides by its width and height.
  if (in.status() != QDataStream::Ok || magic != kIconDrawingMagic || count > 1024 || drawing.viewBox.isEmpty()) {
    return std::nullopt;
  }
  for (quint32 i = 0; i < count; ++i) {
    IconStroke s;
    in >> s.path >> s.pen >> s.brush >> s.penTakesColor >> s.brushTakesColor;
    if (in.status() != QDataStream::Ok) {
      return std::nullopt;
    }
    drawing.strokes.append(s);
  }
  if (!in.atEnd()) {
    return std::nullopt;
  }
  return drawing;
}

const IconDrawing* iconDrawing(const QString& name) {
  // Drawings are never dropped: the set is small and an item keeps drawing its icon.
  static QMutex mutex;
  static QHash<QString, std::shared_ptr<const IconDrawing>> cache;
  // Held through the file read and decoding too, so two threads asking for a new name at once load
  // it a single time.
  QMutexLocker lock(&mutex);
  auto it = cache.constFind(name);
  if (it == cache.constEnd()) {
    std::shared_ptr<const IconDrawing> drawing;
    QFile file(QStringLiteral(":/assets/icons/") + name + QStringLiteral(".icon"));
    if (!name.isEmpty() && !name.contains(u'/') && file.open(QIODevice::ReadOnly)) {
      if (auto decoded = decodeIconDrawing(file.readAll())) {
        drawing = std::make_shared<const IconDrawing>(std::move(*decoded));
      }
    }
    // A failed load is stored as a null entry, so asking again for an unknown name does not go
    // back to the resources.
    it = cache.insert(name, drawing);
  }
  return it->get();
}

void drawIcon(QPainter* p, const IconDrawing& drawing, const QRectF& box, const QColor& color) {
  const QColor own = QColor::fromRgb(color.rgb());
  p->save();
  // The source's units onto the box, in the vector renderer's own steps: a different
  // order of the same transform can move an edge pixel's coverage.
  const QRectF& source = drawing.viewBox;
  if (source != box) {
    const double sx = box.width() / source.width();
    const double sy = box.height() / source.height();
    QTransform scale;
    scale.scale(sx, sy);
    // The source's corner is scaled along with its size, and the shift makes up for that. With
    // viewBox (2,2 20x20) and box (10,10 40x40) the scale is 2, the scaled corner is 4 and the
    // shift 6, so source x 2 lands on 2 * 2 + 6 = 10.
    const QRectF scaled = scale.mapRect(source);
    p->translate(box.x() - scaled.x(), box.y() - scaled.y());
    p->scale(sx, sy);
  }
  p->setRenderHint(QPainter::Antialiasing);
  p->setRenderHint(QPainter::SmoothPixmapTransform);
  for (const IconStroke& s : drawing.strokes) {
    // Pen and brush are copied before recolouring, since the drawing may be the cached one that
    // other callers share.
    QPen pen = s.pen;
    if (s.penTakesColor) pen.setColor(own);
    QBrush brush = s.brush;
    if (s.brushTakesColor) brush.setColor(own);
    p->setPen(pen);
    p->setBrush(brush);
    p->drawPath(s.path);
  }
  p->restore();
}

}  // namespace vantor
