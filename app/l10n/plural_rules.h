#pragma once

#include <QStringView>

namespace vantor {

// The cardinal plural categories.
enum class PluralCategory { zero, one, two, few, many, other };
// The forms a plural text can have.
enum class PluralForm { one, few, many, other };

// The cardinal category of an integer count for a catalogue's locale name ("pt_BR"
// takes the rules of "pt"). Languages without plural forms give other; a negative
// count counts by its absolute value.
PluralCategory cardinalCategory(QStringView localeName, qint64 count);

// The form a text with plural forms takes: a count of exactly 1 takes one; otherwise
// the count's category, where two and few fall back to other without a few form and
// many falls back to other without a many form.
PluralForm pluralForm(QStringView localeName, qint64 count, bool hasFew, bool hasMany);

}  // namespace vantor
