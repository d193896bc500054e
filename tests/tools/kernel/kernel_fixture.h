#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace vantor::test {

struct CoreResult {
  bool finished = false;  // false: still running at the limit, then killed
  bool crashed = false;   // ended by a signal
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
  qint64 elapsedMs = 0;

  QList<QByteArray> lines() const;
  nlohmann::ordered_json json() const;  // the whole standard output; discarded when not JSON
};

QString corePath();

// Runs the stand-in kernel without a shell, feeds `input` and closes standard
// input, and keeps this thread's event loop running meanwhile so peers in
// this process can answer. `env` is added to the inherited environment.
CoreResult runCore(const QStringList& args, const QByteArray& input = {},
                   const QMap<QString, QString>& env = {}, int limitMs = 15000);

}  // namespace vantor::test
