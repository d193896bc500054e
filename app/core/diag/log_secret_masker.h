#pragma once

// The masking rules live with the host's copy of them, in base.
#include "base/text/log_secret_masker.h"
