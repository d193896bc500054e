#pragma once

#include <QByteArray>
#include <QString>

namespace vantor::test {

// The whole file; empty when it cannot be read.
QByteArray readBytes(const QString& path);
// Replaces the file with `bytes`, creating its folder; fails the test when it cannot.
void writeBytes(const QString& path, const QByteArray& bytes);

}  // namespace vantor::test
