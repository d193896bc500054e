#pragma once

#include <QString>

namespace vantor::test {

// Where the test data and the built programs are. CMake writes them into a
// source of their own (test_paths.cpp, generated): a unit whose text named the
// checkout would differ in every clone and never reach the compiler cache.
QString testDataDir();
QString testBinDir();

}  // namespace vantor::test
