// An hzl built without a stub of its own: make-launcher asks for --stub.
#include "tools/hzl/embedded_stub.h"

std::span<const std::uint8_t> EmbeddedStub() { return {}; }

std::span<const std::uint8_t> EmbeddedStubRecord() { return {}; }
