/*
 * Classifies a file's first bytes, checking the length before each read so that a short span is
 * never overrun.
 */
#include "lzh/format.h"

ContainerHeader ParseContainerHeader(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.size() < kContainerSignatureSize) return {HeaderStatus::kNoSignature};
  if (ReadLe32(bytes.data()) != kContainerMagic) return {HeaderStatus::kNotContainer};
  // Tested after the signature, so six foreign bytes give kNotContainer, not kNoSize.
  if (bytes.size() < kContainerHeaderSize) return {HeaderStatus::kNoSize};
  return {HeaderStatus::kComplete,
          static_cast<std::int32_t>(ReadLe32(bytes.data() + kContainerSignatureSize))};
}
