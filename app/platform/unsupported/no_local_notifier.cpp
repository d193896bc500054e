/*
 * Completes each call with a fixed answer and no side effect. Asking for permission changes
 * nothing: requestPermission reports false, and permission reads the same afterwards.
 */
#include "platform/unsupported/no_local_notifier.h"

namespace vantor {

QCoro::Task<bool> NoLocalNotifier::show(LocalNotice) { co_return false; }

QCoro::Task<NotificationPermission> NoLocalNotifier::permission() { co_return NotificationPermission::denied; }

QCoro::Task<bool> NoLocalNotifier::requestPermission() { co_return false; }

QCoro::Task<bool> NoLocalNotifier::openSettings() { co_return false; }

QCoro::Task<void> NoLocalNotifier::scheduleReminders(QList<LocalNotice>) { co_return; }

QCoro::Task<bool> NoLocalNotifier::clearTunnelAlerts() { co_return false; }

QCoro::Task<void> NoLocalNotifier::postReconnectPaused() { co_return; }

}  // namespace vantor
