#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include "host/os/linux/glyph_blending.h"

using namespace vantor::os;

namespace {

QImage drawn(const QFont& font, const QString& text, QColor background) {
  QImage image(420, 80, QImage::Format_ARGB32_Premultiplied);
  image.fill(background);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QRect(0, 0, image.width(), image.height()), Qt::AlignCenter, text);
  return image;
}

}  // namespace

// Over a clear background a glyph's coverage is its pixel's alpha, blended with
// nothing; over white the same glyph must come out as 255 less that coverage in
// every pixel, as Latin text in any other face does. Gamma-corrected blending
// darkens the edges instead.
TEST(GlyphBlending, CjkTextBlendsOverWhiteAsItsCoverageSays) {
  ASSERT_TRUE(LeaveStemDarkeningOff());
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  // A size no other test draws at: a face already made keeps its blending.
  font.setPixelSize(29);
  ASSERT_EQ(QFontInfo(font).family(), QStringLiteral("Noto Sans CJK SC"));
  const QString text = QStringLiteral("订阅已导入 10000 条线路");
  const QImage clear = drawn(font, text, Qt::transparent);
  const QImage white = drawn(font, text, Qt::white);

  int edges = 0;
  int worst = 0;
  for (int y = 0; y < clear.height(); ++y) {
    for (int x = 0; x < clear.width(); ++x) {
      const int coverage = qAlpha(clear.pixel(x, y));
      if (coverage > 0 && coverage < 255) ++edges;
      worst = std::max(worst, std::abs(qGray(white.pixel(x, y)) - (255 - coverage)));
    }
  }
  ASSERT_GT(edges, 500);
  EXPECT_LE(worst, 2);
}
