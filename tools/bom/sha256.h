// SHA-256 (FIPS 180-4), for the digests that a bill of materials gives: the
// launcher, the stub and every payload row, as `sha256sum` prints them.
// Self-contained, so that hzl and hzl.exe (static, no DLL beyond Windows')
// need no cryptographic library; the launcher's own digest table keeps
// XXH3, which is no cryptographic hash and which no bill of materials names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

using Sha256Digest = std::array<std::uint8_t, 32>;

// A digest over data given in pieces of any size.
class Sha256 {
 public:
  Sha256();
  void Update(std::span<const std::uint8_t> data);
  // The digest of everything given; the object is spent afterwards.
  Sha256Digest Finish();

 private:
  static constexpr std::size_t kBlockSize = 64;
  void Compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, kBlockSize> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t length_ = 0;  // bytes given so far
};

Sha256Digest Sha256Of(std::span<const std::uint8_t> data);

// The digest in lower-case hexadecimal, as sha256sum prints it.
std::string Sha256Hex(const Sha256Digest& digest);
