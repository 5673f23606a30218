// The procedure form of the decoder's byte source and sink, as the tests
// record it: a procedure that takes a buffer, a requested count and an out
// count, and moves up to that many bytes. The decoder tests and the decoder
// fuzz target hand the decoder such procedures.
#pragma once

#include <cstdint>


using BlockProc = void (*)(void* buffer, std::uint16_t count, std::uint16_t& actual);

// Decodes with a fresh LzhDecoder, taking the stream from `source` and giving
// the output to `sink` one byte per call, each with a count of 1. The
// source's byte counts when it reports 1 byte moved; any other count means no
// byte.
void LzhDecode(std::int32_t size, BlockProc source, BlockProc sink);
