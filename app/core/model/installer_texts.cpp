/*
 * Describes the installer texts in one line by their language code.
 */
#include "core/model/installer_texts.h"

namespace vantor {

QString InstallerTexts::toString() const { return QStringLiteral("InstallerTexts(") + language + u')'; }

}  // namespace vantor
