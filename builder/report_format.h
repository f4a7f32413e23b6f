// The two faces of an image report: a text for people and one JSON object for tools.
#pragma once
#include <string>

#include "builder/image_reader.h"

namespace builder {

// Aligned "name  value" lines, then the records and every finding; ends with a newline.
std::string FormatReportText(const ImageReport& report);

// One JSON object on one line, ending with a newline. Keys: fileSize, payloadOffset,
// scriptPackedSize, checksum, computedChecksum, checksumOk, firstGroupOffset,
// scriptOffset, scriptSize, records ([{kind, size}]), faults (FaultName of each
// finding, in order), error. A value that could not be read is null; error joins
// the findings' messages with "; ", or is null for a sound image.
std::string FormatReportJson(const ImageReport& report);

}  // namespace builder
