// TEMPORARY stand-in until the real encoder and in-memory decoder land:
// "stores" the input after the header. Removed at integration.
#include <algorithm>
#include <stdexcept>

#include "base/exception.h"
#include "lzh/container.h"
#include "lzh/encoder.h"
#include "lzh/memory_decode.h"

std::vector<std::uint8_t> EncodeContainer(std::span<const std::uint8_t> input,
                                          const std::function<void(std::uint64_t)>& progress) {
  // DecodeContainer reads the size back as a signed 32-bit number, so 2147483647 bytes is the most
  // that stays positive.
  if (input.size() >= (std::size_t{1} << 31)) throw std::length_error("input of 2 GiB or more");
  std::vector<std::uint8_t> out(kContainerHeaderSize + input.size());
  WriteLe32(out.data(), kContainerMagic);
  WriteLe32(out.data() + 4, static_cast<std::uint32_t>(input.size()));
  std::copy(input.begin(), input.end(), out.begin() + kContainerHeaderSize);
  // Reported once, after the whole copy.
  if (progress) progress(input.size());
  return out;
}

std::vector<std::uint8_t> DecodeContainer(std::span<const std::uint8_t> container, const std::string& name) {
  if (container.size() < 4) throw ELzrw1Exception("Lzrw1 : ERROR READING FROM " + name + " !");
  // Tested before the full header length, so six bytes with a wrong magic are refused as not
  // compressed, not as a read error.
  if (ReadLe32(container.data()) != kContainerMagic)
    throw ELzrw1Exception("Lzrw1 : " + name + " : NOT A COMPRESSED FILE !");
  if (container.size() < 8) throw ELzrw1Exception("Lzrw1 : ERROR READING FROM " + name + " !");
  const std::int32_t size = static_cast<std::int32_t>(ReadLe32(container.data() + 4));
  std::vector<std::uint8_t> out(container.begin() + 8, container.end());
  // The declared size wins over the bytes present: 5 declared with 3 stored gives two trailing
  // zeros, and zero or negative gives an empty result.
  out.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  return out;
}
