// Frame synchronisation: the matchers that group frames of several streams into frame sets.
#pragma once
#include "composite-matcher.h"
#include "frame-number-matcher.h"
#include "matcher.h"
#include "timestamp-matcher.h"
