/*
 * Checks that each listed flag code leads to an SVG resource that loads, is wider than high and
 * draws more than one colour.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "core/selection/flag_assets.h"

using vantor::FlagAssets;

namespace {

// Distinct colours in a small rendering: a picture, not a blank or broken file.
int coloursOf(QSvgRenderer& renderer) {
  QImage image(64, 48, QImage::Format_ARGB32);
  // A new QImage has undefined pixels. Filling it first makes a blank drawing count as exactly one
  // colour.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  painter.end();
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
  }
  return static_cast<int>(colours.size());
}

}  // namespace

TEST(FlagPictures, EveryCodeWithAFlagHasAPictureAtItsPath) {
  ASSERT_EQ(FlagAssets::codes().size(), 25);
  for (const QString& code : FlagAssets::codes()) {
    SCOPED_TRACE(code.toStdString());
    // The code goes in as upper case and the path has it as listed, so the lookup must not depend
    // on case.
    const std::optional<QString> path = FlagAssets::assetPath(code.toUpper());
    // Has to stop the test on a mismatch, because the path is dereferenced next.
    ASSERT_EQ(path, QStringLiteral("assets/flags/") + code + QStringLiteral(".svg"));
    QSvgRenderer renderer(QStringLiteral(":/") + *path);
    ASSERT_TRUE(renderer.isValid());
    EXPECT_GT(renderer.defaultSize().width(), renderer.defaultSize().height());  // landscape, 4:3
    EXPECT_GE(coloursOf(renderer), 2);
  }
  EXPECT_FALSE(QSvgRenderer(QStringLiteral(":/assets/flags/fi.svg")).isValid());  // no picture: a globe
}
