// Speech for the tests, from a synthesiser that the build runs.
#pragma once

#include <cstddef>

#include "tests/support/signals.h"

namespace talvo::test {

// One voice at 48000 Hz, reading some 20 seconds of sentences over and over. The level includes the pauses.
samples speech(size_t frames, double level_db);

}  // namespace talvo::test
