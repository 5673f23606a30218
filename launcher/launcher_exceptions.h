// Exception classes that only the launcher raises.
#pragma once

#include "base/exception.h"

// A system call that the launcher cannot do without failed.
VELMORA_DECLARE_EXCEPTION(EOSError, Exception);
