// Any bytes as a whole setup image: the reader notes faults and never fails.
#include <cstddef>
#include <cstdint>

#include "builder/inspect/image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  builder::ImageReport report = builder::ReadSetupImage(data, size);
  (void)report.Sound();
  return 0;
}
