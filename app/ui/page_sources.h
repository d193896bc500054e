#pragma once
#include <QString>
#include <QUrl>

namespace vantor {

// Where the shell finds a screen's body ("home", "subscriptions", "settings") and the
// launcher of a tool ("rules", "check", "about"): a file of the screen's own QML module.
// Empty when the name is unknown or the module is not in this program (a program that
// shows the shell alone), so the shell falls back to a bare page.
QUrl pageSource(const QString& page);
QUrl toolSource(const QString& tool);

}  // namespace vantor
