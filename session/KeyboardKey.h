#pragma once
// The emulated keyboard keys belong to the model; kept here for older includes.
#include "library/model/KeyboardKey.h"
