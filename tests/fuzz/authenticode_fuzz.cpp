// Fuzz target: the signature reader that hzl list and verify run on files
// that may be damaged or foreign. The input is read three ways: as a
// certificate table, as a whole executable whose table is looked up, and as
// bare DER walked value by value. Any input must end in a result or in the
// reader's own error, never in a read outside the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/hzl/authenticode.h"
#include "tools/hzl/der.h"

namespace {

// Visits every value of the input, descending into the constructed ones with
// a stack of its own, and decodes what the reader decodes for people.
void WalkDer(std::span<const std::uint8_t> bytes) {
  std::vector<DerReader> stack;
  stack.emplace_back(bytes, "the input");
  while (!stack.empty()) {
    if (stack.back().AtEnd()) {
      stack.pop_back();
      continue;
    }
    DerValue value;
    try {
      value = stack.back().Read("value");
    } catch (const DerError&) {
      stack.pop_back();
      continue;
    }
    if (value.Tag & 0x20) {
      stack.emplace_back(value, "a constructed value");
    } else if (value.Tag == der::kObjectIdentifier) {
      try {
        OidText(value.Content);
      } catch (const DerError&) {
      }
    } else {
      DisplayString(value);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  try {
    DescribeSignature(ReadCertificateTable(input));
  } catch (const SignatureFormatError&) {
  }
  const SignatureReport report = ExamineSignature(input);
  if (report.Info) DescribeSignature(*report.Info);
  WalkDer(input);
  return 0;
}
