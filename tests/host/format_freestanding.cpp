// Compiled without the C++ library, as the setup program is: this file only has
// to build. It uses every function of the header so that each one is compiled.
#include "format/image.h"

extern "C" uint32_t FormatFreestandingCheck(uint8_t* dos, uint32_t fileSize) {
  image::ImageHeader h = image::ParseImageHeader(dos);
  image::StoreImageHeader(dos, h);
  image::Put16(dos, image::Get16(dos));
  image::Put32(dos, image::Get32(dos));
  const image::PayloadHeader p = image::ParsePayloadHeader(dos + image::kDosHeaderSize);
  return image::ScriptStreamStart(h, p, fileSize);
}
