// Any bytes as a payload: its header and then the group area, read up to the
// end of the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "builder/image/file_groups.h"
#include "builder/inspect/image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < builder::kGroupAreaStart || size > UINT32_MAX) return 0;
  std::vector<builder::Finding> findings;
  builder::ReadGroupArea(data, builder::kGroupAreaStart, (uint32_t)size, findings);
  return 0;
}
