// The definitions of all families, for the source files of the builds. Everywhere else they are only
// declared.

#pragma once

#include "primitives/fft/bitrev.h"
#include "primitives/fft/columns.h"
#include "primitives/fft/entry.h"
#include "primitives/fft/large.h"
#include "primitives/fft/radix.h"
#include "primitives/fft/setup.h"
#include "primitives/fft/small.h"
#include "primitives/vec/entry.h"
