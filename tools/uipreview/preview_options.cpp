/*
 * Turns the preview's command line into a PreviewOptions, or into no value and one message. The
 * arguments are parsed first, then a help request is answered, then the values are checked one by
 * one, and the first bad one ends the call. main() calls this before it creates the application,
 * because the scale found here goes into the environment that Qt reads at start-up.
 */
#include "tools/uipreview/preview_options.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace vantor::preview {

std::optional<PreviewOptions> parsePreviewOptions(const QStringList& arguments, QString* error) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("The interface over a scripted sample engine, for review and pictures."));
  parser.addHelpOption();
  // Defaults are given to the parser as text, so an option left out passes through the same checks
  // as a typed one. On success they replace the defaults in PreviewOptions.
  const QCommandLineOption size("size", "Window size in logical pixels.", "WxH", "1040x840");
  const QCommandLineOption theme("theme", "light or dark.", "theme", "light");
  const QCommandLineOption lang("lang", "Interface language code (zh-Hans, zh-Hant, en, ja, ko, de, es, fr, pt-BR, ru).",
                                "code", "zh-Hans");
  const QCommandLineOption scale("scale", "Device pixel ratio.", "factor", "1");
  const QCommandLineOption textScale("text-scale", "Text scale.", "factor", "1");
  const QCommandLineOption page("page", "home, subscriptions, settings or gallery.", "page", "home");
  const QCommandLineOption scenario("scenario", "Scenario file of the sample engine.", "file");
  const QCommandLineOption step("step", "A step after the first frame (repeatable): click:<name>, type:<name>=<text>, "
                                        "key:<key sequence>, wait:<name>, focus:<name> (scrolls it into view), "
                                        "hover:<name>, scroll:<name>=<pixels> (the list around it), pause:<n> (n frames of 25 ms).",
                                "step");
  const QCommandLineOption shot("screenshot", "Grab the window to this PNG once the steps ran, then quit.", "file");
  const QCommandLineOption failure("startup-failure", "Show the start-up failure view.");
  const QCommandLineOption report("report", "Print first-frame time and memory after --idle-ms, then quit.");
  const QCommandLineOption idle("idle-ms", "Idle time before the memory figures.", "ms", "5000");
  parser.addOptions({size, theme, lang, scale, textScale, page, scenario, step, shot, failure, report, idle});
  // parse() reports a bad option through its result instead of ending the process, which also
  // leaves --help to be handled below.
  if (!parser.parse(arguments)) {
    *error = parser.errorText();
    return std::nullopt;
  }
  // Help takes the error path: main() prints the text to stderr and exits with 2.
  if (parser.isSet("help")) {
    *error = parser.helpText();
    return std::nullopt;
  }
  PreviewOptions out;
  // Two to five digits a side keep both toInt() calls within range: 1040x840 passes, 9x500 does
  // not.
  static const QRegularExpression sizeForm(QStringLiteral("^(\\d{2,5})x(\\d{2,5})$"));
  const QRegularExpressionMatch m = sizeForm.match(parser.value(size));
  if (!m.hasMatch()) {
    *error = QStringLiteral("--size takes WxH, for example 1040x840");
    return std::nullopt;
  }
  out.size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
  if (parser.value(theme) != "light" && parser.value(theme) != "dark") {
    *error = QStringLiteral("--theme takes light or dark");
    return std::nullopt;
  }
  out.dark = parser.value(theme) == "dark";
  out.language = appLanguageFromCode(parser.value(lang));
  // The system language doubles as the answer for an unknown code, so it cannot be asked for here.
  if (out.language == AppLanguage::system) {
    *error = QStringLiteral("--lang: unknown language ") + parser.value(lang);
    return std::nullopt;
  }
  bool ok = false;
  out.scale = parser.value(scale).toDouble(&ok);
  if (!ok || out.scale < 0.5 || out.scale > 4) {
    *error = QStringLiteral("--scale takes a factor from 0.5 to 4");
    return std::nullopt;
  }
  out.textScale = parser.value(textScale).toDouble(&ok);
  if (!ok || out.textScale < 0.5 || out.textScale > 4) {
    *error = QStringLiteral("--text-scale takes a factor from 0.5 to 4");
    return std::nullopt;
  }
  out.page = parser.value(page);
  // pageOf() in main.cpp turns an unknown name into home, so a mistyped page has to be caught
  // here.
  if (!QStringList{"home", "subscriptions", "settings", "gallery"}.contains(out.page)) {
    *error = QStringLiteral("--page takes home, subscriptions, settings or gallery");
    return std::nullopt;
  }
  out.scenario = parser.value(scenario);
  // values() keeps each --step in command-line order, which is the order they run in.
  out.steps = parser.values(step);
  out.screenshot = parser.value(shot);
  out.startupFailure = parser.isSet(failure);
  out.report = parser.isSet(report);
  out.idleMs = parser.value(idle).toInt(&ok);
  if (!ok || out.idleMs < 0) {
    *error = QStringLiteral("--idle-ms takes a number of milliseconds");
    return std::nullopt;
  }
  return out;
}

}  // namespace vantor::preview
