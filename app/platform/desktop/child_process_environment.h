#pragma once

#include <QProcessEnvironment>

#include <string>
#include <vector>

namespace vantor {

// This process's environment as the programs it starts should get it: less what
// a main set for its own process alone (process::childEnvironment). A value
// that is not UTF-8 keeps its bytes: each byte outside well-formed UTF-8 is
// held as one of U+DC80..U+DCFF, which no UTF-8 text decodes to, and
// environmentBlock gives it back as it was. (Names are held as Qt holds them,
// in UTF-8: one that is not cannot be looked up by any shell or program.)
// Any thread.
QProcessEnvironment childProcessEnvironment();

// The "NAME=value" entries, as bytes, of a program started with `environment`:
// its text in UTF-8, with the bytes childProcessEnvironment held as they were.
std::vector<std::string> environmentBlock(const QProcessEnvironment& environment);

}  // namespace vantor
