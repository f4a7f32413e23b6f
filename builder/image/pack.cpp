// One setup image on disk from its pieces, signed when a sign command is given;
// the output name is taken only by a complete image.
#include "builder/image/pack.h"

#include <cstdio>
#include <filesystem>

#include "builder/base/file_io.h"
#include "builder/image/image_writer.h"
#include "builder/image/signing.h"
#include "builder/inspect/image_reader.h"

namespace builder {

PackedImage PackImage(ImageJob job, const PackProgress& progress) {
  PackedImage packed;
  // A product of one user asks for no elevation, nor does its uninstaller.
  if (ScriptIsPerUser(job.script)) RunAsInvoker(job.program);
  // Signed, the image is written and signed under names of this process and
  // takes the output's name only when the signature is checked.
  std::vector<uint8_t> uninstaller;
  std::string target = job.output;
  if (!job.sign.empty()) {
    CheckSetupProgram(job.program);
    CheckSetupScript(job.script);
    uninstaller = SignBytes(job.sign, MakeUninstaller(job.program, (uint32_t)PackScript(job.script).size()),
                            job.output, "the uninstaller");
    if (uninstaller.size() > kMaxStoredUninstaller)
      throw SignError("signing the uninstaller: signed, it is " + std::to_string(uninstaller.size()) +
                      " bytes; the setup program writes one of at most " + std::to_string(kMaxStoredUninstaller) +
                      " bytes");
    target = TemporaryPathFor(job.output) + ".unsigned";
  }
  if (!job.fileGroups.empty()) {
    // The files are read and packed as the image is written.
    const ImageSizes sizes = WriteSetupImageFile(
        target, job.program, job.fileGroups, job.script,
        [&](const PackCount& c) {
          packed.files = c.files;
          packed.input = c.bytes;
          if (progress) progress(c);
        },
        uninstaller);
    packed.image = sizes.image;
    packed.groups = sizes.groups;
  } else {
    const std::vector<uint8_t> image = WriteSetupImage(job.program, job.groups, job.script, uninstaller);
    WriteFileAtomically(target, image);
    packed.image = image.size();
    packed.groups = job.groups.size();
  }
  if (!job.sign.empty()) {
    const std::string signedPath = TemporaryPathFor(job.output) + ".signed";
    try {
      SignFile(job.sign, target, signedPath, "the image");
    } catch (...) {
      std::remove(target.c_str());
      throw;
    }
    std::remove(target.c_str());
    packed.image = std::filesystem::file_size(signedPath);
    ReplaceWith(job.output, signedPath);
  }
  return packed;
}

}  // namespace builder
