#include "builder/image_writer.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "builder/checksum.h"
#include "builder/file_groups.h"
#include "builder/file_io.h"
#include "builder/group_writer.h"
#include "builder/image_reader.h"
#include "format/image.h"

namespace builder {
namespace {

void RefuseProgram(const std::string& why) { throw ImageInputError(ImageInput::kProgram, why); }

// A program that fails here would either not start on Windows or not find its
// payload, so it is better refused now than shipped.
void CheckProgram(const std::vector<uint8_t>& program) {
  const size_t size = program.size();
  if (size < image::kDosHeaderSize)
    RefuseProgram("program file is " + std::to_string(size) +
                  " bytes; a setup program holds at least the 64-byte DOS header");
  if (program[0] != 'M' || program[1] != 'Z')
    RefuseProgram("program file does not start with \"MZ\"; a setup program is a Windows executable");
  // A non-zero offset means the file is itself a setup image; packing it again
  // would bury the old payload inside the new program.
  const uint16_t existing = image::ParseImageHeader(program.data()).payloadOffset;
  if (existing != 0)
    RefuseProgram("program file already carries a payload (its payload offset is " +
                  std::to_string(existing) + "); give the bare setup program, not a setup image");
  if (size > image::kMaxStubSize)
    RefuseProgram("program file is " + std::to_string(size) +
                  " bytes; a setup program can be at most " +
                  std::to_string(image::kMaxStubSize) + " bytes");
}

// The setup program walks the records by their size fields alone, so a script
// that does not reach its end record would send it reading past the script.
void CheckScript(const std::vector<uint8_t>& script) {
  const RecordWalk walk = WalkScriptRecords(script);
  if (walk.fault) throw ImageInputError(ImageInput::kScript, "script: " + walk.fault->message);
}

void Append32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4];
  image::Put32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

std::vector<uint8_t> PackScript(const std::vector<uint8_t>& script) {
  // The script's size is stored in 32 bits; the check also keeps the length
  // within zlib's uLong where that type is only 32 bits wide.
  if (script.size() > UINT32_MAX)
    throw ImageInputError(ImageInput::kScript, "script is " + std::to_string(script.size()) +
                                                   " bytes; it can be at most 4294967295 bytes");
  uLongf packedSize = compressBound((uLong)script.size());
  std::vector<uint8_t> packed(packedSize);
  int rc = compress2(packed.data(), &packedSize, script.data(), (uLong)script.size(),
                     Z_BEST_COMPRESSION);
  if (rc != Z_OK) throw std::runtime_error(std::string("cannot compress the script: ") + zError(rc));
  packed.resize(packedSize);
  return packed;
}

ImageParts PartsFor(const std::vector<uint8_t>& program, const std::vector<uint8_t>& groupArea,
                    const std::vector<uint8_t>& script) {
  ImageParts parts;
  parts.program = program;
  parts.groupArea = groupArea;
  parts.packedScript = PackScript(script);
  parts.scriptSize = (uint32_t)script.size();
  return parts;
}

std::vector<uint8_t> AssembleImage(const ImageParts& parts) {
  if (parts.program.size() < image::kDosHeaderSize)
    throw std::invalid_argument("the program must hold at least the 64-byte DOS header");
  std::vector<uint8_t> out;
  out.reserve(parts.program.size() + image::kPayloadHeaderSize + parts.groupArea.size() +
              image::kScriptSizeField + parts.packedScript.size() + parts.trailer.size());
  out.assign(parts.program.begin(), parts.program.end());
  Append32(out, parts.firstGroupOffset.value_or(kGroupAreaStart));
  Append32(out, parts.scriptOffset.value_or((uint32_t)(kGroupAreaStart + parts.groupArea.size())));
  out.insert(out.end(), parts.groupArea.begin(), parts.groupArea.end());
  Append32(out, parts.scriptSize);
  out.insert(out.end(), parts.packedScript.begin(), parts.packedScript.end());
  out.insert(out.end(), parts.trailer.begin(), parts.trailer.end());

  // The three values lie before the checksummed range, so the checksum can be
  // taken before they are stored.
  image::ImageHeader header;
  header.payloadOffset = parts.payloadOffset.value_or((uint16_t)parts.program.size());
  header.scriptPackedSize = parts.scriptPackedSize.value_or((uint32_t)parts.packedScript.size());
  header.checksum = parts.checksum.value_or(ImageChecksum(out.data(), out.size()));
  image::StoreImageHeader(out.data(), header);
  return out;
}

void SealImage(std::vector<uint8_t>& bytes) {
  if (bytes.size() < image::kDosHeaderSize) return;
  image::Put32(bytes.data() + image::kChecksumAt, ImageChecksum(bytes.data(), bytes.size()));
}

std::vector<uint8_t> WriteSetupImage(const std::vector<uint8_t>& program,
                                     const std::vector<uint8_t>& groupArea,
                                     const std::vector<uint8_t>& script) {
  CheckProgram(program);
  CheckScript(script);
  const ImageParts parts = PartsFor(program, groupArea, script);

  // The setup program measures and seeks its own file with 32-bit values.
  const uint64_t total = (uint64_t)program.size() + image::kPayloadHeaderSize + groupArea.size() +
                         image::kScriptSizeField + parts.packedScript.size();
  if (total > UINT32_MAX)
    throw ImageInputError(ImageInput::kGroups,
                          "file groups of " + std::to_string(groupArea.size()) +
                              " bytes make the image " + std::to_string(total) +
                              " bytes; a setup image can be at most 4294967295 bytes");
  return AssembleImage(parts);
}

ImageSizes WriteSetupImageFile(const std::string& path, const std::vector<uint8_t>& program,
                               const std::vector<FileGroup>& groups, const std::vector<uint8_t>& script,
                               const PackProgress& progress) {
  CheckProgram(program);
  CheckScript(script);
  const std::vector<uint8_t> packedScript = PackScript(script);
  const std::string temp = TemporaryPathFor(path);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(temp.c_str(), "w+b"), std::fclose);
  if (!file) throw FileError(path + ": cannot create " + temp + ": " + std::strerror(errno));
  ImageSizes sizes;
  try {
    Output out(file.get());
    out.Bytes(program.data(), program.size());
    out.U32(kGroupAreaStart);
    out.U32(0);  // scriptOffset, known once the groups are in
    sizes.groups = WriteGroupArea(file.get(), groups, progress);
    out.U32((uint32_t)script.size());
    out.Bytes(packedScript.data(), packedScript.size());
    sizes.image = program.size() + image::kPayloadHeaderSize + sizes.groups + image::kScriptSizeField +
                  packedScript.size();
    // The setup program measures and seeks its own file with 32-bit values.
    if (sizes.image > UINT32_MAX)
      throw ImageInputError(ImageInput::kGroups, "file groups of " + std::to_string(sizes.groups) +
                                                     " bytes make the image " + std::to_string(sizes.image) +
                                                     " bytes; a setup image can be at most 4294967295 bytes");
    // The header values, then the checksum of everything from byte 40 on, read back.
    uint8_t head[image::kDosHeaderSize];
    std::copy(program.begin(), program.begin() + image::kDosHeaderSize, head);
    out.Seek(program.size() + 4);
    out.U32((uint32_t)(kGroupAreaStart + sizes.groups));
    std::fflush(file.get());
    uLong sum = adler32(0L, Z_NULL, 0);
    out.Seek(image::kChecksumStart);
    std::vector<uint8_t> piece(1u << 20);
    for (size_t got; (got = std::fread(piece.data(), 1, piece.size(), file.get())) > 0;)
      sum = adler32(sum, piece.data(), (uInt)got);
    image::ImageHeader header;
    header.payloadOffset = (uint16_t)program.size();
    header.scriptPackedSize = (uint32_t)packedScript.size();
    header.checksum = (uint32_t)sum;
    image::StoreImageHeader(head, header);
    out.Seek(0);
    out.Bytes(head, sizeof head);
    if (std::fclose(file.release()) != 0) throw std::runtime_error(std::string("cannot write: ") + std::strerror(errno));
  } catch (...) {
    file.reset();
    std::remove(temp.c_str());
    throw;
  }
  ReplaceWith(path, temp);
  return sizes;
}

}  // namespace builder
