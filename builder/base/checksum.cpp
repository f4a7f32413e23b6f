// The image checksum and the PE checksum, over exactly the bytes checksum.h names,
// the same for the writer that stores them and the reader that checks them.
#include "builder/base/checksum.h"

#include <algorithm>
#include <climits>
#include <vector>

#include <zlib.h>

#include "format/image.h"

namespace builder {
namespace {

// The head the setup program reads in one window, where it looks for the fields.
constexpr uint64_t kHeadSize = 65536;

uLong Adler(uLong sum, const uint8_t* p, uint64_t n) {
  // zlib takes a uInt length, so very large images are fed in pieces.
  while (n > 0) {
    const uInt piece = (uInt)std::min<uint64_t>(n, UINT_MAX);
    sum = adler32(sum, p, piece);
    p += piece;
    n -= piece;
  }
  return sum;
}

// Where the PE checksum field lies, or 0 when the head holds no PE header with both fields.
uint64_t PeChecksumAt(const uint8_t* image, uint64_t size) {
  const uint64_t n = std::min(size, kHeadSize);
  if (n < image::kDosHeaderSize) return 0;
  const uint64_t pe = image::Get32(image + image::kPeHeaderAt);
  return pe + image::kSignedFieldsEnd <= n ? pe + image::kPeChecksumAt : 0;
}

}  // namespace

ImageCheck CheckImageBytes(const uint8_t* image, uint64_t size) {
  ImageCheck c;
  if (size <= image::kChecksumStart) {
    c.end = 0;
    return c;
  }
  std::vector<uint8_t> head(image, image + std::min(size, kHeadSize));
  c.fields = PeChecksumAt(image, size) != 0;
  if (c.fields) {
    const uint8_t* entry = image + image::Get32(image + image::kPeHeaderAt) + image::kCertificateEntryAt;
    c.table = image::Get32(entry);
    c.tableLength = image::Get32(entry + 4);
  }
  // The setup program measures its file in 32 bits; a larger file, which it
  // cannot be, is judged by the same rule in 64 bits.
  const uint32_t size32 = (uint32_t)std::min<uint64_t>(size, UINT32_MAX);
  c.end = image::PrepareImageCheck(head.data(), (uint32_t)head.size(), size32);
  if (c.end && size > UINT32_MAX)
    c.end = !c.tableLength ? size : (uint64_t)c.table + c.tableLength == size ? c.table : 0;
  if (c.end && c.tableLength) {
    c.tableOwnLength = c.end + 4 <= size ? image::Get32(image + c.end) : 0;
    c.tableLengthAgrees = image::CertificateLengthAgrees(c.tableOwnLength, c.tableLength);
  }
  const uint64_t end = c.end ? c.end : size;
  const uint64_t inHead = std::min<uint64_t>(end, head.size());
  uLong sum = adler32(0L, Z_NULL, 0);
  if (inHead > image::kChecksumStart) sum = Adler(sum, head.data() + image::kChecksumStart, inHead - image::kChecksumStart);
  if (end > inHead) sum = Adler(sum, image + inHead, end - inHead);
  c.sum = (uint32_t)sum;
  return c;
}

uint32_t ImageChecksum(const uint8_t* image, size_t size) { return CheckImageBytes(image, size).sum; }

void PeChecksum::Add(const uint8_t* data, size_t n, uint64_t at) {
  for (size_t i = 0; i < n; ++i, ++at) {
    if (at - fieldAt_ < 4) continue;  // the field itself counts as 0
    // A byte at an odd offset is the high half of its word; the carries are
    // folded at the end, which gives the same sum as folding word by word.
    total_ += (uint64_t)data[i] << (8 * (at & 1));
  }
}

uint32_t PeChecksum::Value(uint64_t size) const {
  uint64_t t = total_;
  while (t >> 16) t = (t & 0xFFFF) + (t >> 16);
  return (uint32_t)(t + size);
}

void StorePeChecksum(uint8_t* image, size_t size) {
  const uint64_t at = PeChecksumAt(image, size);
  if (!at) return;
  PeChecksum sum(at);
  sum.Add(image, size, 0);
  image::Put32(image + at, sum.Value(size));
}

}  // namespace builder
