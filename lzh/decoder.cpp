/*
 * Obtains the decoder's tables on first use and holds them until its destruction.
 */
#include "lzh/decoder.h"

#include "lzh/lzh_exceptions.h"
#include "lzh/memory.h"

LzhDecoder::~LzhDecoder() { LzhRelease(tables_); }

LzhDecoder::Tables& LzhDecoder::Obtain() {
  if (tables_ == nullptr) {
    try {
      tables_ = static_cast<Tables*>(LzhAllocate(sizeof(Tables)));
    } catch (...) {
      // tables_ is still null here, so a later call tries again.
      throw ElzhException("LZH : Cannot get memory for dictionary tables");
    }
  }
  return *tables_;
}
