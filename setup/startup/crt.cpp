// The few memory routines that zlib and the compiler call; the program links no
// C runtime.
#include <stddef.h>

extern "C" {

void* memset(void* buffer, int value, size_t count) {
  void* start = buffer;
  __asm__ volatile("rep stosb" : "+D"(buffer), "+c"(count) : "a"(value) : "memory");
  return start;
}

void* memcpy(void* destination, const void* source, size_t count) {
  void* start = destination;
  __asm__ volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
  return start;
}

}
