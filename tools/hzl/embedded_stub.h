// The launcher stub that this hzl carries, so that `hzl make-launcher` needs
// nothing but a payload description: the build embeds the stub that the
// win32 tree links (launcher_stub) when it is given one (VELMORA_HZL_STUB).
#pragma once

#include <cstdint>
#include <span>

// The stub's bytes; empty in an hzl built without one, which then needs
// --stub.
std::span<const std::uint8_t> EmbeddedStub();

// What the stub's build recorded beside it of what the stub carries
// statically (tools/bom/cyclonedx.h, ParseStubRecord); empty when this hzl
// carries no stub or its build recorded nothing.
std::span<const std::uint8_t> EmbeddedStubRecord();
