#include "core/net/network_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

namespace vantor {
namespace {

struct NetworkThreadState {
  QThread thread;
  QObject* home = nullptr;  // lives on `thread`
  QObject loop;             // lives on the event-loop thread
};

// Set and cleared on the event-loop thread only, before the network thread
// starts and after it has ended.
NetworkThreadState* g_networkThread = nullptr;

void stopNetworkThread() {
  NetworkThreadState* state = g_networkThread;
  if (!state) return;
  // Sockets must go on their own thread: the home takes every live
  // connection with it, then the thread's loop ends.
  QMetaObject::invokeMethod(
      state->home,
      [home = state->home] {
        delete home;
        QThread::currentThread()->quit();
      },
      Qt::QueuedConnection);
  state->thread.wait();
  g_networkThread = nullptr;
  delete state;
}

NetworkThreadState& networkThread() {
  if (!g_networkThread) {
    auto* state = new NetworkThreadState;
    state->thread.setObjectName(QStringLiteral("network"));
    state->home = new QObject;
    state->home->moveToThread(&state->thread);
    g_networkThread = state;
    state->thread.start();
    qAddPostRoutine(stopNetworkThread);
  }
  return *g_networkThread;
}

}  // namespace

QObject* NetworkThread::home() { return networkThread().home; }

void NetworkThread::post(std::function<void()> work) {
  QMetaObject::invokeMethod(networkThread().home, std::move(work), Qt::QueuedConnection);
}

void NetworkThread::postToLoop(std::function<void()> work) {
  QMetaObject::invokeMethod(&networkThread().loop, std::move(work), Qt::QueuedConnection);
}

bool NetworkThread::isCurrent() { return g_networkThread && QThread::currentThread() == &g_networkThread->thread; }

}  // namespace vantor
