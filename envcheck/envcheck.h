// The environment checks of the GUS and Sound Blaster modes: each returns 0 when it passed.
#pragma once
#include "envcheck/blaster.h"
#include "envcheck/ultrasnd.h"
