// The few memory routines that zlib and the compiler call, and the Adler-32 sum
// that zlib's inflate and the image check use; the program links no C runtime.
// zlib's own adler32 is unrolled further, and several times larger.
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
    // Eight bytes a step while eight are left: the loop's own work is a large part
    // of each byte's.
    for (; piece >= 8; piece -= 8, buffer += 8)
#pragma GCC unroll 8
      for (int i = 0; i < 8; i++) {
        low += buffer[i];
        high += low;
      }
    for (; piece; piece--) {
      low += *buffer++;
      high += low;
    }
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
