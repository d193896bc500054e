// Built: the check learns from ninja's records that it reads the header.
#include "fakes/scripted_source.h"

QCoro::Task<int> scriptedSourceCase() { return scriptedRun(std::make_shared<int>(3)); }
