// The integrity value of a setup image, shared by the writer and the reader so
// that both agree on exactly which bytes it covers.
#pragma once
#include <cstddef>
#include <cstdint>

namespace builder {

// Adler-32 of image[40..size), the bytes that the checksum field vouches for.
// An image of 40 bytes or fewer covers nothing and gives Adler-32's start value, 1.
uint32_t ImageChecksum(const uint8_t* image, size_t size);

}  // namespace builder
