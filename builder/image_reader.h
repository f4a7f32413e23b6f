// Reads a setup image back for inspection: what its header says, whether its
// checksum holds, where its payload lies and what its script holds. Nothing in the
// image is trusted; every read is bounded by the file or by the block it lies in.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/image.h"

namespace builder {

enum class ImageFault {
  kShortFile,             // shorter than the DOS header: nothing else is read
  kNotExecutable,         // no "MZ" at the start
  kChecksumMismatch,      // the stored checksum is not the one the bytes give
  kNoPayload,             // payload offset 0: the uninstaller form
  kPayloadInDosHeader,    // the payload would overlap the DOS header
  kPayloadHeaderOutside,  // the 8-byte payload header lies past the end of the file
  kGroupOffsets,          // the first group does not lie between the payload header and the script
  kScriptBlockOutside,    // the script size field lies past the end of the file
  kPackedScriptOutside,   // the packed script runs past the end of the file
  kStreamDamaged,         // zlib rejects the stream
  kStreamTruncated,       // the packed length ends before the stream does
  kStreamTrailing,        // the stream ends before the packed length does
  kScriptSizeMismatch,    // the stream inflates to another size than recorded
  kRecordOutside,         // a script record runs past the end of the script
  kNoEndRecord,           // the script ends without its end record
};

// A short fixed name for each fault ("checksum-mismatch"), for tools reading the JSON report.
const char* FaultName(ImageFault fault);

struct Finding {
  ImageFault fault;
  std::string message;  // for people: says what is wrong, with the numbers involved
};

// One record of the decompressed script; `offset` is where its kind field lies.
struct ScriptRecordInfo {
  uint32_t kind;
  uint32_t size;
  uint64_t offset;
};

struct ImageReport {
  uint64_t fileSize = 0;
  std::optional<image::ImageHeader> header;           // absent for a file shorter than 64 bytes
  uint32_t computedChecksum = 0;                      // meaningful only with a header
  bool checksumOk = false;                            // computed == stored; not judged without a payload
  std::optional<image::PayloadHeader> payloadHeader;  // absent when it could not be read
  std::optional<uint32_t> scriptSize;
  std::optional<std::vector<uint8_t>> script;         // present when it inflated to exactly scriptSize
  std::optional<std::vector<ScriptRecordInfo>> records;  // the records before the fault or the end record
  std::vector<Finding> findings;                      // in the order they were met

  bool Sound() const { return findings.empty(); }
};

// Reads everything of `image` that can be read, and notes each fault it meets; a
// fault that leaves the next read without ground (a block outside the file, a
// stream that does not inflate) ends the reading there.
ImageReport ReadSetupImage(const std::vector<uint8_t>& image);

struct RecordWalk {
  std::vector<ScriptRecordInfo> records;  // every whole record before the end record or the fault
  std::optional<Finding> fault;           // kRecordOutside or kNoEndRecord
};

// Walks a decompressed script: records of {u32 kind, u32 size, size bytes}, ended
// by the kind 0xFFFFFFFF alone. Bytes after the end record are not looked at, as
// the setup program does not look at them either.
RecordWalk WalkScriptRecords(const std::vector<uint8_t>& script);

}  // namespace builder
