#pragma once

#include <QLocale>

namespace vantor {

// Qt's own texts (the buttons and labels of its widget dialogs, such as the file
// dialog where no desktop chooser answers) in the interface's language, from the
// translations Qt ships (qtbase_*.qm). Loaded when a Qt dialog is about to show,
// never at start: installing a translation sends every window a language change.
// Event-loop thread only.
//
// Installs the translation for `locale` in place of the one installed before and
// tells whether one is installed now; a language Qt has no texts for (English
// among them) leaves Qt's English. Asking again for the same locale is free.
bool useQtTexts(const QLocale& locale);

}  // namespace vantor
