#pragma once

#include "base/text/ecma_space.h"
