// Any bytes as a program whose version is read.
#include <cstddef>
#include <cstdint>

#include "builder/image/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  builder::ReadPeFileVersion(data, size);
  return 0;
}
