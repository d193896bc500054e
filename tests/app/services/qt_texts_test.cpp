#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>

#include "services/qt_texts.h"

using namespace vantor;

namespace {

QString lookInLabel() { return QCoreApplication::translate("QFileDialog", "Look in:"); }

// Qt's widget file dialog, where no desktop chooser answers, in the interface's language.
TEST(QtTexts, TheFileDialogSpeaksTheChosenLanguage) {
  struct Case {
    const char* locale;
    const char* lookIn;
  };
  const Case cases[] = {
      {"zh_CN", "查找范围："}, {"zh_Hant_TW", "尋找於："}, {"ja_JP", "アドレス:"},
      {"en", "Look in:"},      {"zh_CN", "查找范围："},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(useQtTexts(QLocale(QString::fromLatin1(c.locale)))) << c.locale;
    EXPECT_EQ(lookInLabel(), QString::fromUtf8(c.lookIn)) << c.locale;
  }
  // A language Qt has no texts for leaves its English.
  EXPECT_FALSE(useQtTexts(QLocale(QStringLiteral("vi_VN"))));
  EXPECT_EQ(lookInLabel(), QStringLiteral("Look in:"));
}

}  // namespace
