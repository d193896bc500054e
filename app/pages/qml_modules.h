#pragma once
#include <QtQml/qqmlextensionplugin.h>

// Brings the interface's static QML modules into a program: use once, at file scope,
// in a source of the program itself (a static library's unused object would be dropped).
#define VANTOR_IMPORT_QML_MODULES()                 \
  Q_IMPORT_QML_PLUGIN(Vantor_UiPlugin)              \
  Q_IMPORT_QML_PLUGIN(Vantor_Pages_HomePlugin)      \
  Q_IMPORT_QML_PLUGIN(Vantor_Pages_SubscriptionsPlugin) \
  Q_IMPORT_QML_PLUGIN(Vantor_Pages_RulesPlugin)     \
  Q_IMPORT_QML_PLUGIN(Vantor_Pages_SettingsPlugin)  \
  Q_IMPORT_QML_PLUGIN(Vantor_Pages_AboutPlugin)     \
  Q_IMPORT_QML_PLUGIN(Vantor_Pages_CheckPlugin)
