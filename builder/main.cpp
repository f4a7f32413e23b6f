// talvorn-build: packs setup images and looks into them.
//
// Exit codes: 0 done (or the image is sound), 1 an input was refused or the
// image is not sound, 2 the command line itself was wrong.
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "builder/file_io.h"
#include "builder/image_reader.h"
#include "builder/image_writer.h"
#include "builder/manifest.h"
#include "builder/report_format.h"

namespace {

const char kTool[] = "talvorn-build";

struct PackArgs {
  std::string program, script, manifest, groups, output;
};

// The script and file groups of a manifest, the script encoded; false with
// the reason on stderr when the manifest is refused or cannot be read.
bool FromManifest(const std::string& manifest, std::vector<uint8_t>& script, builder::ManifestContent& content) {
  try {
    content = builder::ReadManifest(manifest);
    script = builder::EncodeScript(content.records);
    return true;
  } catch (const builder::ManifestError& e) {
    std::cerr << e.what() << "\n";
  } catch (const builder::FileError& e) {
    std::cerr << kTool << ": " << e.what() << "\n";
  }
  return false;
}

int Pack(const PackArgs& a) {
  try {
    const std::vector<uint8_t> program = builder::ReadFileBytes(a.program);
    std::vector<uint8_t> script, groups;
    builder::ManifestContent content;
    uint64_t imageSize = 0, groupsSize = 0;
    if (a.manifest.empty()) {
      script = builder::ReadFileBytes(a.script);
    } else {
      if (!FromManifest(a.manifest, script, content)) return 1;
      // Two sources of file groups would leave one of them out unnoticed.
      if (!content.fileGroups.empty() && !a.groups.empty()) {
        std::cerr << kTool << ": " << a.manifest << ": the manifest has [[files]] groups; --groups cannot add "
                  << "another group area\n";
        return 1;
      }
    }
    if (!a.groups.empty()) groups = builder::ReadFileBytes(a.groups);
    try {
      if (!content.fileGroups.empty()) {
        // The files are read and packed as the image is written.
        const builder::ImageSizes sizes = builder::WriteSetupImageFile(a.output, program, content.fileGroups, script);
        imageSize = sizes.image;
        groupsSize = sizes.groups;
      } else {
        const std::vector<uint8_t> image = builder::WriteSetupImage(program, groups, script);
        builder::WriteFileAtomically(a.output, image);
        imageSize = image.size();
        groupsSize = groups.size();
      }
    } catch (const builder::ImageInputError& e) {
      const std::string& file = e.input() == builder::ImageInput::kProgram ? a.program
                                : e.input() == builder::ImageInput::kGroups && !a.groups.empty() ? a.groups
                                : a.manifest.empty()                        ? a.script
                                                                            : a.manifest;
      std::cerr << kTool << ": " << file << ": " << e.what() << "\n";
      return 1;
    }
    std::cout << a.output << ": " << imageSize << " bytes (program " << program.size() << ", file groups "
              << groupsSize << ", script " << script.size() << ")\n";
    return 0;
  } catch (const std::exception& e) {
    // FileError and GroupSourceError name their file; anything else is about the
    // image being written.
    if (dynamic_cast<const builder::FileError*>(&e) || dynamic_cast<const builder::GroupSourceError*>(&e))
      std::cerr << kTool << ": " << e.what() << "\n";
    else
      std::cerr << kTool << ": " << a.output << ": " << e.what() << "\n";
    return 1;
  }
}

int WriteScript(const std::string& manifest, const std::string& output) {
  std::vector<uint8_t> script;
  builder::ManifestContent content;
  if (!FromManifest(manifest, script, content)) return 1;
  try {
    builder::WriteFileAtomically(output, script);
  } catch (const builder::FileError& e) {
    std::cerr << kTool << ": " << e.what() << "\n";
    return 1;
  }
  std::cout << output << ": " << script.size() << " bytes\n";
  return 0;
}

// Reads and judges the image at `path`; returns false with a message on stderr
// when the file itself cannot be read.
bool Examine(const std::string& path, builder::ImageReport& report) {
  try {
    report = builder::ReadSetupImage(builder::ReadFileBytes(path));
    return true;
  } catch (const builder::FileError& e) {
    std::cerr << kTool << ": " << e.what() << "\n";
    return false;
  }
}

int Inspect(const std::string& path, bool json) {
  builder::ImageReport report;
  if (!Examine(path, report)) return 1;
  std::cout << (json ? builder::FormatReportJson(report) : builder::FormatReportText(report));
  return report.Sound() ? 0 : 1;
}

int Verify(const std::string& path) {
  builder::ImageReport report;
  if (!Examine(path, report)) return 1;
  if (report.Sound()) {
    std::cout << "ok\n";
    return 0;
  }
  for (const builder::Finding& f : report.findings) std::cout << path << ": " << f.message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Packs Talvorn setup images and looks into them."};
  app.name(kTool);
  app.require_subcommand(1);

  PackArgs pack;
  CLI::App* packCmd = app.add_subcommand("pack", "Append a payload to the setup program, giving a setup image");
  packCmd->add_option("--program", pack.program, "the bare setup program")->required();
  CLI::Option_group* source = packCmd->add_option_group("script", "where the setup script comes from: exactly one of");
  source->add_option("--script", pack.script, "the setup script: its records as raw, uncompressed bytes, ending with the end record (FF FF FF FF)");
  source->add_option("--manifest", pack.manifest, "the setup script as a TOML manifest");
  source->require_option(1);
  packCmd->add_option("--groups", pack.groups, "the file-group area as raw bytes (none when left out); not with a manifest that has [[files]]");
  packCmd->add_option("-o,--output", pack.output, "the setup image to write")->required();

  std::string scriptManifest, scriptOutput;
  CLI::App* scriptCmd = app.add_subcommand("script", "Write the raw setup script that a manifest describes");
  scriptCmd->add_option("--manifest", scriptManifest, "the TOML manifest")->required();
  scriptCmd->add_option("-o,--output", scriptOutput, "the script file to write")->required();

  std::string inspectPath;
  bool json = false;
  CLI::App* inspectCmd = app.add_subcommand("inspect", "Print what a setup image holds; exit 1 if it is not sound");
  inspectCmd->add_option("image", inspectPath, "the setup image")->required();
  inspectCmd->add_flag("--json", json, "print one JSON object instead of text");

  std::string verifyPath;
  CLI::App* verifyCmd = app.add_subcommand("verify", "Check a setup image's checksum and layout; print \"ok\" or the reasons");
  verifyCmd->add_option("image", verifyPath, "the setup image")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  }
  if (*packCmd) return Pack(pack);
  if (*scriptCmd) return WriteScript(scriptManifest, scriptOutput);
  if (*inspectCmd) return Inspect(inspectPath, json);
  return Verify(verifyPath);
}
