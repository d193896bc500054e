// Records each interface icon as its SVG renderer draws it (paths, pens and brushes in
// the SVG's own units) into "<out-dir>/<name>.icon", so the program draws the icons
// with the same pixels without an SVG renderer.
//   vantor-icon-record <out-dir> <icon.svg>...
#include <QGuiApplication>
#include <QFile>
#include <QFileInfo>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

#include "ui/icon_drawing.h"

namespace {

// Keeps every path drawn with the painter's pen and brush at that moment; anything
// else drawn, or drawn under a transform, an opacity or without antialiasing, makes
// the recording fail rather than come out different.
class RecordingEngine final : public QPaintEngine {
 public:
  RecordingEngine() : QPaintEngine(AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  Type type() const override { return User; }

  void drawPath(const QPainterPath& path) override {
    QPainter* p = painter();
    if (!p->worldTransform().isIdentity() || p->opacity() != 1.0 ||
        !p->testRenderHint(QPainter::Antialiasing)) {
      fail("a path under a transform, an opacity or without antialiasing");
      return;
    }
    vantor::IconStroke s;
    s.path = path;
    s.pen = p->pen();
    s.brush = p->brush();
    s.penTakesColor = s.pen.style() != Qt::NoPen && s.pen.color() == vantor::kIconOwnColor;
    s.brushTakesColor = s.brush.style() != Qt::NoBrush && s.brush.color() == vantor::kIconOwnColor;
    if ((s.pen.style() != Qt::NoPen && !s.penTakesColor && s.pen.brush().style() != Qt::SolidPattern) ||
        (s.brush.style() != Qt::NoBrush && s.brush.style() != Qt::SolidPattern)) {
      fail("a gradient or pattern");
      return;
    }
    if (s.pen.style() == Qt::NoPen && s.brush.style() == Qt::NoBrush) return;  // draws nothing
    drawing.strokes.append(s);
  }
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override { fail("a polygon"); }
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { fail("a picture"); }
  void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
    fail("a picture");
  }
  void drawTextItem(const QPointF&, const QTextItem&) override { fail("text"); }

  void fail(const char* what) {
    if (error.isEmpty()) error = QString::fromLatin1(what);
  }

  vantor::IconDrawing drawing;
  QString error;
};

class RecordingDevice final : public QPaintDevice {
 public:
  explicit RecordingDevice(QSize size) : m_size(size) {}
  QPaintEngine* paintEngine() const override { return &engine; }
  mutable RecordingEngine engine;

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth: return m_size.width();
      case PdmHeight: return m_size.height();
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
      case PdmDepth: return 32;
      case PdmNumColors: return INT_MAX;
      default: return 0;
    }
  }

 private:
  QSize m_size;
};

}  // namespace

int main(int argc, char** argv) {
  // No screen is needed: the renderer only asks for the default font.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: vantor-icon-record <out-dir> <icon.svg>...\n");
    return 2;
  }
  for (const QString& path : args.mid(2)) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "%s: cannot read\n", qPrintable(path));
      return 1;
    }
    QByteArray svg = in.readAll();
    svg.replace("currentColor", vantor::kIconOwnColor.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid() || renderer.viewBoxF().isEmpty()) {
      std::fprintf(stderr, "%s: not a drawable SVG\n", qPrintable(path));
      return 1;
    }
    RecordingDevice device(renderer.viewBoxF().size().toSize().expandedTo({1, 1}));
    {
      QPainter painter(&device);
      renderer.render(&painter, renderer.viewBoxF());
    }
    RecordingEngine& rec = device.engine;
    if (!rec.error.isEmpty() || rec.drawing.strokes.isEmpty()) {
      std::fprintf(stderr, "%s: %s\n", qPrintable(path),
                   rec.error.isEmpty() ? "draws nothing" : qPrintable("draws " + rec.error));
      return 1;
    }
    rec.drawing.viewBox = renderer.viewBoxF();
    QFile out(args.at(1) + u'/' + QFileInfo(path).completeBaseName() + QStringLiteral(".icon"));
    if (!out.open(QIODevice::WriteOnly) || out.write(vantor::encodeIconDrawing(rec.drawing)) < 0) {
      std::fprintf(stderr, "%s: cannot write\n", qPrintable(out.fileName()));
      return 1;
    }
  }
  return 0;
}
