// The memory source under its former name, for launcher/installer.cpp until
// its decode goes through the decode call (lzh/decode.h); then this goes.
#pragma once

#include "lzh/sources.h"
