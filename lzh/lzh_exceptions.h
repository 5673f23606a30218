// The codec's exception classes. Both carry only their message text, which
// the codec forms (the decoder's tables: "LZH : ...", the driver and the
// block input and output: "Lzrw1 : ..." and "Lzrw1/LZH : ...").
#pragma once

#include "base/exception.h"

// The decoder's tables could not be obtained.
VELMORA_DECLARE_EXCEPTION(ElzhException, Exception);

// The decode driver and the block input and output: a file that can't be
// opened, read or written, a header that is refused, no memory for the
// buffers.
VELMORA_DECLARE_EXCEPTION(ELzrw1Exception, Exception);
