/*
 * Checks icon drawings at the pixel level against QSvgRenderer, which paints the same icon from
 * its SVG source. The names come from the asset directory, so a new icon is covered once its file
 * exists. Both painters run through one helper that sets up image, scale and opacity, which leaves
 * the drawing call as the sole difference. Further tests hold the icon item to the bare drawing,
 * look up names outside the set and decode damaged encodings.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "support/test_paths.h"
#include "ui/icon_drawing.h"
#include "ui/vantor_mark.h"

namespace vantor {
namespace {

QStringList iconNames() {
  QStringList names;
  // A missing directory yields an empty list rather than an error; the count check in the first
  // test catches that.
  const QDir dir((vantor::test::testDataDir() + QStringLiteral("/../../app/assets/icons")));
  for (const QString& file : dir.entryList({QStringLiteral("*.svg")}, QDir::Files)) {
    names << file.chopped(4);
  }
  return names;
}

QByteArray svgOf(const QString& name, const QColor& color) {
  QFile file((vantor::test::testDataDir() + QStringLiteral("/../../app/assets/icons/")) + name + QStringLiteral(".svg"));
  // An unreadable file gives empty bytes, which the caller notices through the renderer's
  // isValid().
  if (!file.open(QIODevice::ReadOnly)) return {};
  // HexRgb leaves the alpha out, because paintIcon applies it as the painter's opacity.
  return file.readAll().replace("currentColor", color.name(QColor::HexRgb).toLatin1());
}

struct Canvas {
  double side;
  QPointF at;
  double dpr;
  QColor color;
};

// The icon as an item paints it: antialiased, the colour's alpha as the opacity, into a
// square box inside an item image at the screen's pixel ratio.
QImage paintIcon(const Canvas& c, const std::function<void(QPainter&, const QRectF&)>& draw) {
  // The 4 extra units leave room for the offset: side 22.5 at ratio 1 gives 26.5, rounded up to 27
  // pixels.
  const int px = int(std::ceil((c.side + 4) * c.dpr));
  QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.scale(c.dpr, c.dpr);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(c.color.alphaF());
  draw(p, QRectF(c.at, QSizeF(c.side, c.side)));
  return image;
}

int differingPixels(const QImage& a, const QImage& b) {
  // A size mismatch gives -1, so it can't pass for the 0 that means equal images.
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  }
  return n;
}

TEST(IconDrawingTest, EveryIconDrawsTheSvgRenderersPixels) {
  const QStringList names = iconNames();
  // Without this floor, an empty list would skip the loop and the test would pass with nothing
  // compared.
  ASSERT_GE(names.size(), 30);
  QColor translucent(0x3F, 0x7C, 0xD8);
  translucent.setAlphaF(0.6);
  // Fractional offsets and ratios put edges between device pixels, where antialiasing shows small
  // differences: x = 1.5 at ratio 1.5 lands on 2.25.
  const Canvas canvases[] = {
      {20, {0, 0}, 1, QColor(0x1B, 0x20, 0x26)}, {20, {1.5, 0.25}, 1.5, QColor(Qt::white)},
      {16, {2, 2}, 2, translucent},              {22.5, {0.5, 1}, 1, QColor(0xC4, 0x2B, 0x1C)},
      {12, {0, 0.5}, 1.25, QColor(0x5E, 0x66, 0x72)},
  };
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    const IconDrawing* drawing = iconDrawing(name);
    ASSERT_NE(drawing, nullptr);
    for (const Canvas& c : canvases) {
      SCOPED_TRACE(c.side * c.dpr);
      QSvgRenderer renderer(svgOf(name, c.color));
      ASSERT_TRUE(renderer.isValid());
      const QImage svg = paintIcon(c, [&](QPainter& p, const QRectF& box) { renderer.render(&p, box); });
      // The colour passed here still has its alpha while the SVG has none, so the translucent
      // canvas matches only if drawIcon doesn't apply alpha a second time.
      const QImage recorded =
          paintIcon(c, [&](QPainter& p, const QRectF& box) { drawIcon(&p, *drawing, box, c.color); });
      ASSERT_EQ(differingPixels(recorded, svg), 0);
    }
  }
}

// The icon item copies an icon it drew once at the same size and colour; the copy is
// the drawing, pixel for pixel, at each device pixel ratio and colour it meets.
TEST(IconDrawingTest, AnIconItemPaintsWhatTheDrawingDraws) {
  QColor translucent(0x3F, 0x7C, 0xD8);
  translucent.setAlphaF(0.6);
  // One item serves all combinations, so a copy kept from an earlier name, colour or ratio would
  // show up as differing pixels.
  VantorIconItem item;
  item.setSize({16, 16});
  for (const char* name : {"chevron", "add", "home"}) {
    for (const double dpr : {1.0, 2.0}) {
      for (const QColor& color : {QColor(0x1B, 0x20, 0x26), translucent}) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(dpr) + " " + color.name(QColor::HexArgb).toStdString());
        item.setName(QString::fromLatin1(name));
        item.setColor(color);
        // At ratio 2 the image is 32 pixels wide, yet the painter still works in 16 logical units.
        QImage expected(QSize(16, 16) * dpr, QImage::Format_ARGB32_Premultiplied);
        expected.setDevicePixelRatio(dpr);
        expected.fill(Qt::transparent);
        QImage painted = expected;
        {
          QPainter p(&expected);
          p.setRenderHint(QPainter::Antialiasing);
          p.setOpacity(color.alphaF());
          drawIcon(&p, *iconDrawing(QString::fromLatin1(name)), QRectF(0, 0, 16, 16), color);
        }
        for (int round = 0; round < 2; ++round) {  // drawn, then copied
          painted.fill(Qt::transparent);
          QPainter p(&painted);
          item.paint(&p);
          // Painting has to end before the pixels are read.
          p.end();
          EXPECT_EQ(differingPixels(painted, expected), 0) << "round " << round;
        }
      }
    }
  }
}

TEST(IconDrawingTest, NamesOutsideTheSetHaveNoDrawing) {
  // The lookup takes the bare name: a path or a file extension makes it a different name.
  for (const char* name : {"", "no-such-icon", "../icons/home", "home.svg"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(iconDrawing(QString::fromLatin1(name)), nullptr);
  }
  EXPECT_NE(iconDrawing(QStringLiteral("home")), nullptr);
}

TEST(IconDrawingTest, OnlyWholeEncodedDrawingsDecode) {
  const QByteArray bytes = encodeIconDrawing(*iconDrawing(QStringLiteral("home")));
  const auto back = decodeIconDrawing(bytes);
  ASSERT_TRUE(back.has_value());
  // Encoding the result again compares whole drawings through their bytes.
  EXPECT_EQ(encodeIconDrawing(*back), bytes);
  // In turn: nothing, a cut tail, a surplus byte, the first four bytes replaced at unchanged
  // length, and 64 bytes of 0xff.
  for (const QByteArray& bad : {QByteArray(), bytes.left(bytes.size() - 3), bytes + "x",
                                QByteArray("VID2").append(bytes.mid(4)), QByteArray(64, '\xff')}) {
    EXPECT_FALSE(decodeIconDrawing(bad).has_value()) << bad.size();
  }
}

}  // namespace
}  // namespace vantor
