// Making one setup image on disk from its pieces: the program (asking for no
// administrator's rights when the script's product is one user's), the script, the
// file groups or a group area given as it is, and, with a sign command, the
// uninstaller and then the image signed.  The image takes its name only once it is
// complete (and, signed, once its signature is there): a failed pack leaves an
// older file at that name untouched.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "builder/image/file_groups.h"
#include "builder/image/group_writer.h"

namespace builder {

struct ImageJob {
  std::vector<uint8_t> program;       // the setup program, with the product's resources
  std::vector<uint8_t> script;        // the script's records, encoded, with the end record
  std::vector<FileGroup> fileGroups;  // read and packed as the image is written, or else
  std::vector<uint8_t> groups;        // a group area stored as it is (may be empty)
  std::string sign;                   // the sign command, %1 naming the file; "" for none
  std::string output;                 // where the image goes
};

// What went into the image: its size and that of its group area, and the files
// packed with their bytes before packing.
struct PackedImage {
  uint64_t image = 0, groups = 0, files = 0, input = 0;
};

// Writes the image of `job` to job.output; `progress`, when given, hears of every
// file packed.  Throws ImageInputError for a program, script or group area that
// is refused, SignError when signing fails or makes an uninstaller larger than the
// setup program can write, GroupSourceError for a file of a group and FileError
// when the image cannot be written.
PackedImage PackImage(ImageJob job, const PackProgress& progress = nullptr);

}  // namespace builder
