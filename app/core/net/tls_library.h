#pragma once

namespace vantor {

// Loads Qt's TLS backend and the TLS library under it, and starts them, on a
// worker, once per process. The first connection that needs them would
// otherwise pay 20 to 30 ms for it, and whatever took their locks meanwhile,
// the event loop among them, would wait. For after the start's first frame: a
// start that makes no TLS connection spends this on a worker only. Event-loop
// thread; returns at once.
void loadTlsLibraryAhead();

}  // namespace vantor
