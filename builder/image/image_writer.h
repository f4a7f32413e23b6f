// Turns the bare setup program into a setup image by appending its payload.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/image/group_writer.h"

namespace builder {

// The input of WriteSetupImage that a refusal is about, so that a caller holding
// file names can say which file is at fault.
enum class ImageInput { kProgram, kGroups, kScript };

class ImageInputError : public std::runtime_error {
 public:
  ImageInputError(ImageInput input, const std::string& what)
      : std::runtime_error(what), input_(input) {}
  ImageInput input() const { return input_; }

 private:
  ImageInput input_;
};

// Throw ImageInputError for a program or a script WriteSetupImage refuses (see
// there), so that they can be checked before anything else is done with them.
void CheckSetupProgram(const std::vector<uint8_t>& program);
void CheckSetupScript(const std::vector<uint8_t>& script);

// Whether the script's product (its last product record, the one the setup
// program keeps) is installed for the current user alone.
bool ScriptIsPerUser(const std::vector<uint8_t>& script);
// A product of one user asks for no elevation: the program's application manifest
// asks for asInvoker instead of requireAdministrator, in the same number of bytes
// (blanks fill the tag).  Throws ImageInputError when the program's manifest
// holds no such request.
void RunAsInvoker(std::vector<uint8_t>& program);

// Returns a setup image: a copy of `program`, followed by the payload header,
// `uninstaller` when given (see MakeUninstaller), `groupArea` (laid out for
// payload offset 8; its group offsets are moved past the uninstaller), the
// script's decompressed size, `script` packed as one zlib stream, and zeros up to
// a multiple of 8 bytes (what a signer pads to).  The copy's DOS header then
// carries the payload offset, the packed size and the image check (see
// CheckImageBytes), and its PE header the real PE checksum of the whole file.
//
// `program` must be a bare setup program: a Windows executable ("MZ") of 64 to
// 65,535 bytes whose payload offset field is still 0, with a PE header in it and
// no signature. `script` is the record
// stream as the setup program will see it after decompression; it must walk to
// its end record without a record running past its end.
//
// Throws ImageInputError, naming the input at fault, when an input is refused,
// and std::runtime_error if zlib fails.
std::vector<uint8_t> WriteSetupImage(const std::vector<uint8_t>& program,
                                     const std::vector<uint8_t>& groupArea,
                                     const std::vector<uint8_t>& script,
                                     const std::vector<uint8_t>& uninstaller = {});

// Writes the setup image of `program`, the file groups `groups` (read and packed
// as they are written, see WriteGroupArea) and `script` to `path`, through a
// temporary file of this process beside it that is renamed over `path` only once
// the image is complete and sealed: a failed pack leaves nothing behind and an
// older file there untouched.  Returns the sizes of the image and of its group
// area.  Throws as WriteSetupImage, GroupSourceError for a file of a group, and
// FileError when `path` cannot be written.
// `progress`, when given, hears of every file packed; `uninstaller` is stored as
// WriteSetupImage stores it.
struct ImageSizes {
  uint64_t image = 0, groups = 0;
};
ImageSizes WriteSetupImageFile(const std::string& path, const std::vector<uint8_t>& program,
                               const std::vector<struct FileGroup>& groups, const std::vector<uint8_t>& script,
                               const PackProgress& progress = nullptr, const std::vector<uint8_t>& uninstaller = {});

// Returns `script` as one zlib stream (RFC 1950), as the image stores it.
// Throws ImageInputError for a script of 4 GiB or more, std::runtime_error if zlib fails.
std::vector<uint8_t> PackScript(const std::vector<uint8_t>& script);

// The pieces of an image with every stored value under the caller's control, for
// tests that need images the writer would never make. Each value left empty
// takes what WriteSetupImage would store for these pieces.
struct ImageParts {
  std::vector<uint8_t> program;                // copied as it is, not checked; at least 64 bytes
  std::vector<uint8_t> uninstaller;            // raw bytes after the payload header
  std::vector<uint8_t> groupArea;              // raw bytes after those
  std::vector<uint8_t> packedScript;           // the stream bytes as stored, e.g. from PackScript
  std::vector<uint8_t> trailer;                // extra bytes after the stream, inside the checksum
  uint32_t scriptSize = 0;                     // the decompressed size stored before the stream
  std::optional<uint16_t> payloadOffset;       // default: program.size()
  std::optional<uint32_t> scriptPackedSize;    // default: packedScript.size()
  std::optional<uint32_t> firstGroupOffset;    // default: 8 + uninstaller.size()
  std::optional<uint32_t> scriptOffset;        // default: firstGroupOffset + groupArea.size()
  std::optional<uint32_t> checksum;            // default: the checksum of the finished bytes
};

// Lays out program, payload header, uninstaller, group area, script size, packed
// stream and trailer one after the other and stores the header values, then the
// PE checksum when the program has the field; nothing is checked.
// Throws std::invalid_argument if the program is shorter than the 64-byte DOS header.
std::vector<uint8_t> AssembleImage(const ImageParts& parts);

// Parts for a sound image of `program`, `groupArea`, `script` and a stored
// `uninstaller` (the trailer pads to 8): change a field of the result and pass it
// to AssembleImage to get an image with that one fault.
ImageParts PartsFor(const std::vector<uint8_t>& program, const std::vector<uint8_t>& groupArea,
                    const std::vector<uint8_t>& script, const std::vector<uint8_t>& uninstaller = {});

// Stores the image check that `image`'s bytes give, and its PE checksum, so that
// damage done to an image on purpose is not caught by the checksum alone. Does
// nothing to an image shorter than the DOS header.
void SealImage(std::vector<uint8_t>& image);

}  // namespace builder
