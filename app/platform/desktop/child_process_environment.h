#pragma once

#include <QProcessEnvironment>

namespace vantor {

// This process's environment as the programs it starts should get it: less what
// a main set for its own process alone (process::childEnvironment). Any thread.
QProcessEnvironment childProcessEnvironment();

}  // namespace vantor
