// The payload appended to the setup program: the header, the group area, the
// packed script and the uninstaller, sealed by the image checksum.
#include "builder/image/image_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "builder/base/checksum.h"
#include "builder/image/file_groups.h"
#include "builder/base/file_io.h"
#include "builder/image/group_writer.h"
#include "builder/inspect/image_reader.h"
#include "builder/inspect/record_decode.h"
#include "format/image.h"
#include "format/script.h"

namespace builder {
namespace {

void RefuseProgram(const std::string& why) { throw ImageInputError(ImageInput::kProgram, why); }

}  // namespace

// A program that fails here would either not start on Windows or not find its
// payload, so it is better refused now than shipped.
void CheckSetupProgram(const std::vector<uint8_t>& program) {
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
  // The image check reads the PE checksum and the certificate entry as zeros,
  // so the program must hold them; and a signature of the bare program would end
  // up inside the image, where it signs nothing.
  const ImageCheck check = CheckImageBytes(program.data(), size);
  if (!check.fields)
    RefuseProgram("program file has no PE header within its first bytes (e_lfanew " +
                  std::to_string(image::Get32(program.data() + image::kPeHeaderAt)) +
                  "); a setup program is a 32-bit Windows executable");
  if (check.tableLength != 0)
    RefuseProgram("program file is signed (a certificate table of " + std::to_string(check.tableLength) +
                  " bytes); give the unsigned setup program and sign the image (pack --sign)");
}

// The setup program walks the records by their size fields alone, so a script
// that does not reach its end record would send it reading past the script.
void CheckSetupScript(const std::vector<uint8_t>& script) {
  const RecordWalk walk = WalkScriptRecords(script);
  if (walk.fault) throw ImageInputError(ImageInput::kScript, "script: " + walk.fault->message);
}

namespace {

void Append32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4];
  image::Put32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

// The zeros that bring `size` to the multiple of 8 a signer pads to, so that
// signing appends its table and changes nothing else.
uint64_t Padding(uint64_t size) { return (image::kImageAlignment - size % image::kImageAlignment) % image::kImageAlignment; }

// The refusal of an image the setup program could not measure.
void CheckImageSize(uint64_t size, uint64_t groups) {
  // The setup program measures and seeks its own file with 32-bit values.
  if (size > UINT32_MAX)
    throw ImageInputError(ImageInput::kGroups, "file groups of " + std::to_string(groups) +
                                                   " bytes make the image " + std::to_string(size) +
                                                   " bytes; a setup image can be at most 4294967295 bytes");
}

// A group area laid out for the payload offset 8, moved `by` bytes further: each
// group's next offset, the only offset it holds, shifts with it.  The walk stops
// at an offset that does not lead forward inside the area.
std::vector<uint8_t> MoveGroupArea(std::vector<uint8_t> area, uint32_t by) {
  for (uint64_t at = 0; by && at + 4 <= area.size();) {
    const uint32_t next = image::Get32(&area[at]);
    if (next <= kGroupAreaStart + at || next - kGroupAreaStart > area.size()) break;
    image::Put32(&area[at], next + by);
    at = next - kGroupAreaStart;
  }
  return area;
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
                    const std::vector<uint8_t>& script, const std::vector<uint8_t>& uninstaller) {
  ImageParts parts;
  parts.program = program;
  parts.uninstaller = uninstaller;
  parts.groupArea = MoveGroupArea(groupArea, (uint32_t)uninstaller.size());
  parts.packedScript = PackScript(script);
  parts.scriptSize = (uint32_t)script.size();
  parts.trailer.resize(Padding(program.size() + image::kPayloadHeaderSize + uninstaller.size() + groupArea.size() +
                               image::kScriptSizeField + parts.packedScript.size()));
  return parts;
}

std::vector<uint8_t> AssembleImage(const ImageParts& parts) {
  if (parts.program.size() < image::kDosHeaderSize)
    throw std::invalid_argument("the program must hold at least the 64-byte DOS header");
  std::vector<uint8_t> out;
  out.reserve(parts.program.size() + image::kPayloadHeaderSize + parts.uninstaller.size() + parts.groupArea.size() +
              image::kScriptSizeField + parts.packedScript.size() + parts.trailer.size());
  out.assign(parts.program.begin(), parts.program.end());
  const uint32_t first = (uint32_t)(kGroupAreaStart + parts.uninstaller.size());
  Append32(out, parts.firstGroupOffset.value_or(first));
  Append32(out, parts.scriptOffset.value_or((uint32_t)(first + parts.groupArea.size())));
  out.insert(out.end(), parts.uninstaller.begin(), parts.uninstaller.end());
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
  // Last, as it covers every byte; the image check reads it as zero.
  StorePeChecksum(out.data(), out.size());
  return out;
}

void SealImage(std::vector<uint8_t>& bytes) {
  if (bytes.size() < image::kDosHeaderSize) return;
  image::Put32(bytes.data() + image::kChecksumAt, ImageChecksum(bytes.data(), bytes.size()));
  StorePeChecksum(bytes.data(), bytes.size());
}

std::vector<uint8_t> WriteSetupImage(const std::vector<uint8_t>& program,
                                     const std::vector<uint8_t>& groupArea,
                                     const std::vector<uint8_t>& script,
                                     const std::vector<uint8_t>& uninstaller) {
  CheckSetupProgram(program);
  CheckSetupScript(script);
  const ImageParts parts = PartsFor(program, groupArea, script, uninstaller);
  CheckImageSize((uint64_t)program.size() + image::kPayloadHeaderSize + uninstaller.size() + groupArea.size() +
                     image::kScriptSizeField + parts.packedScript.size() + parts.trailer.size(),
                 groupArea.size());
  return AssembleImage(parts);
}

ImageSizes WriteSetupImageFile(const std::string& path, const std::vector<uint8_t>& program,
                               const std::vector<FileGroup>& groups, const std::vector<uint8_t>& script,
                               const PackProgress& progress, const std::vector<uint8_t>& uninstaller) {
  CheckSetupProgram(program);
  CheckSetupScript(script);
  const std::vector<uint8_t> packedScript = PackScript(script);
  const std::string temp = TemporaryPathFor(path);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(temp.c_str(), "w+b"), std::fclose);
  if (!file) throw FileError(path + ": cannot be written: " + std::strerror(errno));
  ImageSizes sizes;
  try {
    const uint32_t first = (uint32_t)(kGroupAreaStart + uninstaller.size());
    Output out(file.get());
    out.Bytes(program.data(), program.size());
    out.U32(first);
    out.U32(0);  // scriptOffset, known once the groups are in
    out.Bytes(uninstaller.data(), uninstaller.size());
    sizes.groups = WriteGroupArea(file.get(), groups, progress, first);
    out.U32((uint32_t)script.size());
    out.Bytes(packedScript.data(), packedScript.size());
    const uint64_t unpadded = program.size() + image::kPayloadHeaderSize + uninstaller.size() + sizes.groups +
                              image::kScriptSizeField + packedScript.size();
    const std::vector<uint8_t> zeros(Padding(unpadded));
    out.Bytes(zeros.data(), zeros.size());
    sizes.image = unpadded + zeros.size();
    CheckImageSize(sizes.image, sizes.groups);
    out.Seek(program.size() + 4);
    out.U32((uint32_t)(first + sizes.groups));
    std::fflush(file.get());

    // The program's part is in memory; the payload is read back once for both
    // sums.  The certificate entry is zero (CheckProgram), so the image check
    // runs to the end.
    std::vector<uint8_t> head = program;
    image::PrepareImageCheck(head.data(), (uint32_t)head.size(), (uint32_t)sizes.image);
    uLong sum = adler32(adler32(0L, Z_NULL, 0), head.data() + image::kChecksumStart,
                        (uInt)(head.size() - image::kChecksumStart));
    PeChecksum pe(image::Get32(head.data() + image::kPeHeaderAt) + image::kPeChecksumAt);
    out.Seek(program.size());
    std::vector<uint8_t> piece(1u << 20);
    uint64_t at = program.size();
    for (size_t got; (got = std::fread(piece.data(), 1, piece.size(), file.get())) > 0; at += got) {
      sum = adler32(sum, piece.data(), (uInt)got);
      pe.Add(piece.data(), got, at);
    }
    if (at != sizes.image) throw std::runtime_error("cannot read the image back: " + std::string(std::strerror(errno)));
    image::ImageHeader header;
    header.payloadOffset = (uint16_t)program.size();
    header.scriptPackedSize = (uint32_t)packedScript.size();
    header.checksum = (uint32_t)sum;
    image::StoreImageHeader(head.data(), header);
    pe.Add(head.data(), head.size(), 0);
    image::Put32(head.data() + image::Get32(head.data() + image::kPeHeaderAt) + image::kPeChecksumAt,
                 pe.Value(sizes.image));
    out.Seek(0);
    out.Bytes(head.data(), head.size());
    if (std::fclose(file.release()) != 0) throw std::runtime_error(std::string("cannot write: ") + std::strerror(errno));
  } catch (...) {
    file.reset();
    std::remove(temp.c_str());
    throw;
  }
  ReplaceWith(path, temp);
  return sizes;
}

bool ScriptIsPerUser(const std::vector<uint8_t>& script) {
  bool perUser = false;
  for (const ScriptRecordInfo& record : WalkScriptRecords(script).records) {
    if (record.kind != script::kProductRecord) continue;
    const DecodedRecord product = DecodeRecord(script::kProductRecord, script.data() + record.offset + 8, record.size);
    if (const uint64_t* options = FieldValue<uint64_t>(product, "options")) perUser = *options & script::kPerUser;
  }
  return perUser;
}

void RunAsInvoker(std::vector<uint8_t>& program) {
  static const std::string from = "level=\"requireAdministrator\"";
  std::string to = "level=\"asInvoker\"";
  to.resize(from.size(), ' ');
  const auto at = std::search(program.begin(), program.end(), from.begin(), from.end());
  if (at == program.end())
    throw ImageInputError(ImageInput::kProgram, "its application manifest asks for no administrator's rights that "
                                                "a product of one user could do without");
  std::copy(to.begin(), to.end(), at);
}

}  // namespace builder
