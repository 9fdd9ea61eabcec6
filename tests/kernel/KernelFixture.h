// The kernel fixture now lives with the other shared fixtures; this name stays
// for the test folders that still include it from here.
#pragma once

#include "support/KernelFixture.h"
