// Exception classes that only the launcher raises.
#pragma once

#include "base/exception.h"
#include "launcher/system_errors.h"

// A system call that the launcher cannot do without failed.
VELMORA_DECLARE_EXCEPTION(EOSError, Exception);

// A file that the launcher must read could not be opened.
VELMORA_DECLARE_EXCEPTION(EFOpenError, EStreamError);

// Bytes that are not what the build recorded: a damaged payload resource, a
// damaged or foreign "Setup.exe", or a digest table that can't be read.
VELMORA_DECLARE_EXCEPTION(EDigestError, Exception);
