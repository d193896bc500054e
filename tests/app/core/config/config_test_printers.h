/*
 * Teaches gtest to print QString values in quotes and QStringList values in brackets when a
 * comparison fails.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>

// Readable gtest output for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
