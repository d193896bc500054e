/*
 * Checks that text from outside reaches the user unchanged through the tray icon's tooltip and
 * balloons. The test sends markup-like text through a real tray icon into a recording backend. It
 * then passes the resulting tooltip and some raw samples through the backend's escaping step, for
 * each field and both desktop modes. Two small readers play the part of the display, and what they
 * draw must equal the original text.
 */
#include <gtest/gtest.h>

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
  // Text that Qt does not take for rich is drawn verbatim, so escapes left in it would stay
  // visible.
  if (!Qt::mightBeRichText(qs(form))) return qs(form);
  QTextDocument document;
  document.setHtml(qs(form));
  return document.toPlainText();
}

// A markup reader that knows only the three escapes (a desktop's
// notification body or StatusNotifierItem tooltip).
std::u16string drawnByMarkupSubset(std::u16string form) {
  // The ampersand escape must be undone last. The sample "a &lt; b" is escaped to "a &amp;lt; b"
  // and must come back as "a &lt; b"; undoing &amp; first would leave "&lt;" for a later pass to
  // turn into "<".
  for (const auto& [from, to] : {std::pair<std::u16string, std::u16string>{u"&lt;", u"<"}, {u"&gt;", u">"},
                                 {u"&amp;", u"&"}}) {
    // The search resumes after the inserted character, so replaced text is not read again in the
    // same pass.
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

}  // namespace
