#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/model/app_language.h"

namespace vantor::preview {

// What the preview shows and does, from its command line.
struct PreviewOptions {
  QSize size{1040, 840};
  bool dark = false;
  AppLanguage language = AppLanguage::simplifiedChinese;
  double scale = 1.0;
  double textScale = 1.0;
  QString page = QStringLiteral("home");
  QString scenario;
  // "click:<name>", "type:<name>=<text>", "key:<Qt key sequence>", "focus:<name>", "wait:<name>"
  QStringList steps;
  QString screenshot;
  // Shows the start-up failure view instead of the shell.
  bool startupFailure = false;
  // Prints the time from process start to the first frame and, after `idleMs` with the
  // window shown, the resident memory; then quits.
  bool report = false;
  int idleMs = 5000;
};

// The options of `arguments` (the program's name first); an error text when one is
// malformed.
std::optional<PreviewOptions> parsePreviewOptions(const QStringList& arguments, QString* error);

}  // namespace vantor::preview
