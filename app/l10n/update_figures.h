#pragma once

#include <QString>

namespace vantor {

// The figures the update texts carry.

// received × 100 ÷ size as a whole number, clamped to 0–100; 0 when the size is not positive.
int downloadPercent(qint64 received, qint64 size);

// The package size in MB (size ÷ 1,048,576): one decimal below 10,485,760 bytes and none
// from there, rounded half away from zero ("10.0", "10").
QString packageSizeMb(qint64 size);

}  // namespace vantor
