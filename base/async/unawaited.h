#pragma once

#include <QCoro/QCoroTask>

namespace vantor {

// Lets `call` run to its end with nobody awaiting it; a failure is dropped.
// For calls whose outcome changes nothing for the caller, such as cancels.
void runUnawaited(QCoro::Task<void> call);

}  // namespace vantor
