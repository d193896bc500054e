#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextDocument>

#include <memory>
#include <string>

#include "host/os/fake/fake_tray_backend.h"
#include "host/os/fake/fake_tray_clock.h"
#include "host/os/linux/qt_tray_backend.h"
#include "host/shell/tray_icon.h"
#include "host/shell/tray_label_set.h"

using vantor::os::QtTrayBackend;

namespace {

QString qs(const std::u16string& text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// What Qt's tooltip draws of `form`.
QString drawnByQt(const std::u16string& form) {
  if (!Qt::mightBeRichText(qs(form))) return qs(form);
  QTextDocument document;
  document.setHtml(qs(form));
  return document.toPlainText();
}

// A markup reader that knows only the three escapes (a desktop's
// notification body or StatusNotifierItem tooltip).
std::u16string drawnByMarkupSubset(std::u16string form) {
  for (const auto& [from, to] : {std::pair<std::u16string, std::u16string>{u"&lt;", u"<"}, {u"&gt;", u">"},
                                 {u"&amp;", u"&"}}) {
    for (std::size_t at = form.find(from); at != std::u16string::npos; at = form.find(from, at + to.size())) {
      form.replace(at, from.size(), to);
    }
  }
  return form;
}

TEST(TrayLook, OutsideTextIsShownExactlyAsWritten) {
  const std::u16string hostile = u"<b>HK</b> & <img src=x>";
  vantor::host::TrayLabelSet::MakeCurrent(vantor::host::TrayLabelSet::BuiltIn());
  auto backend = std::make_shared<vantor::os::RecordingTrayBackend>();
  vantor::host::TrayIcon tray(backend, std::make_shared<vantor::os::FakeTrayClock>(), nullptr);
  tray.Create({});
  tray.SetModel({true, "running", hostile});
  tray.ShowBalloon(hostile, hostile);
  ASSERT_EQ(backend->messages.size(), 1u);
  const std::u16string tip = backend->toolTip;
  ASSERT_TRUE(tip.ends_with(hostile));

  using Field = QtTrayBackend::Field;
  for (const std::u16string& text : {tip, hostile, std::u16string(u"HK & JP"), std::u16string(u"a &lt; b")}) {
    SCOPED_TRACE(qs(text).toStdString());
    EXPECT_EQ(drawnByQt(QtTrayBackend::ShownForm(text, Field::ToolTip, false)), qs(text));
    // Qt's own balloon labels are plain text.
    EXPECT_EQ(QtTrayBackend::ShownForm(text, Field::Title, false), text);
    EXPECT_EQ(QtTrayBackend::ShownForm(text, Field::Body, false), text);
    EXPECT_EQ(drawnByMarkupSubset(QtTrayBackend::ShownForm(text, Field::ToolTip, true)), text);
    EXPECT_EQ(drawnByMarkupSubset(QtTrayBackend::ShownForm(text, Field::Body, true)), text);
    // A notification's summary is plain text.
    EXPECT_EQ(QtTrayBackend::ShownForm(text, Field::Title, true), text);
  }
}

QImage draw(int variant, int size) {
  QSvgRenderer renderer(QStringLiteral(":/vantor/tray/tray-%1.svg").arg(variant));
  EXPECT_TRUE(renderer.isValid());
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

// The mark in the design space of the brand's picture, mapped to pixels.
QPoint at(double x, double y, int size) {
  return QPoint(static_cast<int>((x - 18.5) / 96 * size), static_cast<int>((y - 12) / 96 * size));
}

TEST(TrayLook, FourVariantsOfTheMark) {
  const struct {
    int variant;
    QRgb colour;
    int alpha;
  } cases[] = {{0, 0xFFFFFF, 255}, {1, 0xFFFFFF, 128}, {2, 0x1C1C1E, 255}, {3, 0x1C1C1E, 128}};
  for (const auto& c : cases) {
    for (const int size : {16, 32, 128}) {
      SCOPED_TRACE(std::to_string(c.variant) + " at " + std::to_string(size));
      const QImage image = draw(c.variant, size);
      const QColor dot = image.pixelColor(at(105.5, 31, size));
      EXPECT_NEAR(dot.alpha(), c.alpha, 2);
      EXPECT_EQ(dot.rgb() & 0xFFFFFF, c.colour);
      EXPECT_NEAR(image.pixelColor(at(65, 60 + 39.5, size)).alpha(), c.alpha, 2);  // the ring
      EXPECT_EQ(image.pixelColor(at(65, 60, size)).alpha(), 0);                    // its hole
      if (size >= 128) {
        EXPECT_EQ(image.pixelColor(at(97, 38, size)).alpha(), 0);  // the bite
      }
    }
  }
}

}  // namespace
