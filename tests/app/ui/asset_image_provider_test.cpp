/*
 * Reads pictures through the image provider, first directly and then from QML scenes. The direct
 * tests check the size a request yields, the names that yield nothing, and the rounded variant
 * with its clear corners. The scene tests check side effects: which image plug-ins the process
 * maps, and that a flag is still loading when its scene completes. They spin the event loop until
 * the flag is ready before they go on.
 */
#include <QFile>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/event_loop.h"
#include "support/ui/ui_harness.h"
#include "ui/asset_image_provider.h"

namespace vantor {
namespace {

// The image plug-ins this process has mapped.
std::set<std::string> mappedImagePlugins() {
  // Linux lists every mapped file of the process here; where it cannot be opened, the set stays
  // empty.
  QFile maps(QStringLiteral("/proc/self/maps"));
  std::set<std::string> out;
  if (!maps.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const qsizetype at = line.indexOf("/imageformats/");
    // "/imageformats/" is 14 characters long, so the rest of the line is the plug-in's file name.
    // A library is mapped in several segments, and the set folds those lines into one entry.
    if (at >= 0) out.insert(line.mid(at + 14).toStdString());
  }
  return out;
}

// The larger of the two scale factors wins. For 640x480 in 44x32 these are 44/640 = 0.06875 and
// 32/480 = 0.0667, so the picture becomes 44x33 and covers the request. A width of 0 leaves that
// side free: 30/480 of 640 gives 40. An empty request keeps the original size.
TEST(AssetImageProviderTest, ScalesToCoverTheRequestWithTheAspectKept) {
  struct Case {
    const char* id;
    QSize requested;
    QSize original;
    QSize read;
  };
  const Case cases[] = {
      {"flags/jp.svg", {44, 32}, {640, 480}, {44, 33}},
      {"flags/jp.svg", {88, 64}, {640, 480}, {88, 66}},
      {"flags/jp.svg", {0, 30}, {640, 480}, {40, 30}},
      {"brand/vantor-logo.png", {68, 68}, {128, 128}, {68, 68}},
      {"brand/vantor-logo.png", {}, {128, 128}, {128, 128}},
  };
  AssetImageProvider provider;
  for (const Case& c : cases) {
    QSize original;
    const QImage image = provider.requestImage(QString::fromLatin1(c.id), &original, c.requested);
    EXPECT_EQ(original, c.original) << c.id;
    EXPECT_EQ(image.size(), c.read) << c.id << " at " << c.requested.width() << "x" << c.requested.height();
  }
}

TEST(AssetImageProviderTest, NamesOutsideThePicturesGiveNoImage) {
  AssetImageProvider provider;
  // The last name would lead to a logo the test above can read, yet a path that climbs with ".."
  // gives no image.
  for (const char* id : {"", "flags/zz.svg", "../qt/qml/Vantor/Ui/VantorLogo.qml", "/assets/flags/jp.svg",
                         "flags/../brand/vantor-logo.png"}) {
    QSize original(1, 1);
    EXPECT_TRUE(provider.requestImage(QString::fromLatin1(id), &original, {44, 32}).isNull()) << id;
  }
}

TEST(AssetImageProviderTest, ARoundedPictureIsCutToTheRequestWithTransparentCorners) {
  AssetImageProvider provider;
  QSize original;
  const QImage flag = provider.requestImage(QStringLiteral("rounded/flags/jp.svg"), &original, {44, 32});
  // Unlike the plain picture, which comes out as 44x33, this one has exactly the requested size.
  // The pixel reads below rely on that, hence the assert.
  ASSERT_EQ(flag.size(), QSize(44, 32));
  EXPECT_EQ(original, QSize(640, 480));
  for (const QPoint corner : {QPoint(0, 0), QPoint(43, 0), QPoint(0, 31), QPoint(43, 31)}) {
    EXPECT_EQ(flag.pixelColor(corner).alpha(), 0) << corner.x() << "," << corner.y();
  }
  // The edges between the corners and the middle keep the picture: white with the red disc.
  EXPECT_EQ(flag.pixelColor(22, 0).alpha(), 255);
  EXPECT_EQ(flag.pixelColor(0, 16).alpha(), 255);
  EXPECT_GT(flag.pixelColor(22, 16).red(), 150);
  EXPECT_LT(flag.pixelColor(22, 16).green(), 100);
  EXPECT_TRUE(provider.requestImage(QStringLiteral("rounded/flags/zz.svg"), &original, {44, 32}).isNull());
  EXPECT_TRUE(provider.requestImage(QStringLiteral("rounded/../brand/vantor-logo.png"), &original, {44, 32}).isNull());
}

TEST(AssetImageProviderTest, TheBrandAndAFlagLoadNoOtherImagePlugIn) {
  // Must be taken before the harness starts, since plug-ins mapped earlier in this process say
  // nothing about this scene.
  const std::set<std::string> before = mappedImagePlugins();
  test::UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Column {
      VantorLogo { objectName: "logo"; size: 34 }
      CountryFlag { objectName: "flag"; code: "JP" }
    }
  )"),
            nullptr);
  EXPECT_EQ(ui.property("logo", "status").toInt(), 1);  // Image.Ready
  EXPECT_TRUE(test::spinUntil([&] { return ui.property("flag-image", "status").toInt() == 1; }));
  for (const std::string& plugin : mappedImagePlugins()) {
    if (before.count(plugin) != 0) continue;
    EXPECT_NE(plugin.find("svg"), std::string::npos) << plugin << " was loaded";
  }
}

TEST(AssetImageProviderTest, AFlagIsReadAndDrawnOffTheLoop) {
  // A group opening on a dozen countries decoded every picture in the turn that made its rows.
  test::UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Column {
      property int statusWhenMade: -1
      CountryFlag { id: flag; objectName: "flag"; code: "JP" }
      // The picture is the flag's first child; its load starts as the flag is completed.
      Component.onCompleted: statusWhenMade = flag.children[0].status
    }
  )"),
            nullptr);
  // The status is recorded inside the scene while it completes; reading it from here later could
  // already find the picture ready.
  EXPECT_EQ(ui.root()->property("statusWhenMade").toInt(), 2);  // Image.Loading
  ASSERT_TRUE(test::spinUntil([&] { return ui.property("flag-image", "status").toInt() == 1; }));
  const QImage frame = ui.shown();
  const QQuickItem* flag = ui.find("flag");
  const QPointF middle = flag->mapToScene(QPointF(flag->width() / 2, flag->height() / 2));
  EXPECT_GT(frame.pixelColor(middle.toPoint()).red(), 150);  // the red disc
  EXPECT_LT(frame.pixelColor(middle.toPoint()).green(), 100);
}

}  // namespace
}  // namespace vantor
