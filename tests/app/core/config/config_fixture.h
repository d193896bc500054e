#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/model/control_endpoint.h"
#include "core/model/kernel_config_options.h"

namespace vantor::test {

// Three nodes (one chained through another) and a subscription's own direct
// outbound, as the kernel's conversion writes them.
QString sampleOutboundsJson();
// The node tags of sampleOutboundsJson, in order.
QStringList sampleTags();
// One or more user rules of every type, actions mixed.
QList<UserRule> sampleUserRules();
// Options as the engine fills them for a connection to "日本 02".
KernelConfigOptions sampleOptions();
ControlEndpoint sampleController();

// The contents of a file under tests/data.
QByteArray readTestData(const QString& relativePath);

}  // namespace vantor::test
