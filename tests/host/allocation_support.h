// The codec's memory functions (lzh/memory.h) as the tests link them, in
// place of the library's: an allocation can be made to fail, and the blocks
// not yet given back are counted. Per thread, so that decodes on other threads
// are not disturbed. Every test program that links this file gets these
// definitions, and the library's memory.cpp is then never linked.
#pragma once

// When set to n > 0, the n-th LzhAllocate from now on this thread fails with
// std::bad_alloc (and the countdown stops). 0 leaves every allocation alone.
extern thread_local int LzhAllocationFailureCountdown;
// Blocks obtained on this thread and not yet released.
extern thread_local int LzhBlocksHeld;
