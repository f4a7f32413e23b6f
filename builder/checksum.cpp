#include "builder/checksum.h"

#include <algorithm>
#include <climits>

#include <zlib.h>

#include "format/image.h"

namespace builder {

uint32_t ImageChecksum(const uint8_t* image, size_t size) {
  uLong sum = adler32(0L, Z_NULL, 0);
  if (size <= image::kChecksumStart) return (uint32_t)sum;
  const uint8_t* p = image + image::kChecksumStart;
  size_t left = size - image::kChecksumStart;
  // zlib takes a uInt length, so very large images are fed in pieces.
  while (left > 0) {
    size_t piece = std::min<size_t>(left, UINT_MAX);
    sum = adler32(sum, p, (uInt)piece);
    p += piece;
    left -= piece;
  }
  return (uint32_t)sum;
}

}  // namespace builder
