// The integrity values of a setup image, shared by the writer and the reader so
// that both agree on exactly which bytes they cover.
#pragma once
#include <cstddef>
#include <cstdint>

namespace builder {

// What the image check of a file comes to.  The check is the Adler-32 of bytes
// [40, end), read with the PE checksum and the certificate entry as zeros, where
// `end` is the file's end or, in a signed file, the start of the certificate
// table that ends it (see image::PrepareImageCheck): what a signer changes is
// outside the check, so an image signed after packing still holds.
struct ImageCheck {
  uint64_t end = 0;          // where the check ends; 0 when the rule refuses the file
  uint32_t sum = 1;          // the Adler-32 over [40, end), or over [40, size) when refused
  bool fields = false;       // the first 64 KiB hold a PE header with both fields
  uint32_t table = 0;        // the certificate entry as the file holds it
  uint32_t tableLength = 0;  // 0: no certificate table
  // The length the table's own first entry gives (its first DWORD), when the
  // table lies in the file; see image::CertificateLengthAgrees.
  uint32_t tableOwnLength = 0;
  bool tableLengthAgrees = true;
};

// The check of the `size` bytes at `image`.  The setup program reads its first
// 64 KiB to find the fields, so they count only there.
ImageCheck CheckImageBytes(const uint8_t* image, uint64_t size);

// The value an image's bytes give for the field at offset 36 (CheckImageBytes's sum).
uint32_t ImageChecksum(const uint8_t* image, size_t size);

// The PE checksum of `size` bytes whose checksum field (at `fieldAt`) is read as 0:
// their 16-bit words summed with the carries folded in, plus the length, as
// Windows computes it for a driver or a signed file.
class PeChecksum {
 public:
  explicit PeChecksum(uint64_t fieldAt) : fieldAt_(fieldAt) {}
  // Adds `n` bytes that lie at offset `at` of the file; pieces may come in any order.
  void Add(const uint8_t* data, size_t n, uint64_t at);
  uint32_t Value(uint64_t size) const;

 private:
  uint64_t fieldAt_, total_ = 0;
};

// Stores in `image` the real PE checksum of its bytes; does nothing to a file
// whose first 64 KiB hold no PE header with the field.
void StorePeChecksum(uint8_t* image, size_t size);

}  // namespace builder
