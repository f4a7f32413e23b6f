// The program's own inflater for zlib streams: a header, deflate blocks of the
// three kinds, and the Adler-32 sum of what they make.  It needs no allocation
// and no library, and takes its input and gives its output through the caller's
// buffers.  It refuses exactly what zlib's inflate refuses.
#pragma once
#include <stdint.h>

struct Inflater {
  // The input: the bytes from next to end.  When they are used up, more(this) is
  // called; it sets next and end anew and returns false when there is nothing
  // more (the stream is then cut short).
  const uint8_t* next;
  const uint8_t* end;
  bool (*more)(Inflater*);
  // The output goes to out.  Without flush it is a buffer of size bytes, and a
  // stream that would make more is stopped when it is full (kFull).  With flush,
  // out is a ring of size bytes (a power of two, at least 32 KiB) that
  // flush(this, bytes, count) is given each time it fills, and at the end; it
  // returns false when it cannot take them.
  uint8_t* out;
  uint32_t size;
  bool (*flush)(Inflater*, const uint8_t* bytes, uint32_t count);
  // What was made, and how many input bytes the stream took, up to and with
  // its check sum (bytes after the stream are not taken).
  uint32_t produced, consumed;
};

enum InflateResult { kInflateEnded, kInflateFull, kInflateBroken };

// Inflates one zlib stream: kInflateEnded when it ended properly and its sum
// matched, kInflateFull when the buffer filled first, else kInflateBroken.
InflateResult InflateStream(Inflater* stream);
