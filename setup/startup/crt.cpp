// The few memory routines that zlib and the compiler call, and the Adler-32 sum
// that zlib's inflate and the image check use; the program links no C runtime.
// zlib's own adler32 is unrolled for speed, and several times larger.
#include <stddef.h>

extern "C" {

void* memset(void* buffer, int value, size_t count) {
  void* start = buffer;
  __asm__ volatile("rep stosb" : "+D"(buffer), "+c"(count) : "a"(value) : "memory");
  return start;
}

unsigned long adler32(unsigned long adler, const unsigned char* buffer, unsigned length) {
  if (!buffer) return 1;
  unsigned long low = adler & 0xFFFF, high = adler >> 16;
  while (length) {
    // 5552 bytes is the most that cannot overflow 32 bits before the reduction.
    unsigned piece = length < 5552 ? length : 5552;
    length -= piece;
    do {
      low += *buffer++;
      high += low;
    } while (--piece);
    low %= 65521;
    high %= 65521;
  }
  return high << 16 | low;
}

void* memcpy(void* destination, const void* source, size_t count) {
  void* start = destination;
  __asm__ volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
  return start;
}

}
