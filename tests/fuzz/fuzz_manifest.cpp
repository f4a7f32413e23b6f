// Any text as a manifest, read in a folder of its own that holds a few files it
// may name.  A refusal is a clean answer; any other way out is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "builder/base/file_io.h"
#include "builder/manifest/manifest.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/talvorn-fuzz-XXXXXX";
  if (!mkdtemp(name)) abort();
  fs::create_directories(fs::path(name) / "app" / "sub");
  std::ofstream(fs::path(name) / "app" / "run.exe") << "MZ";
  std::ofstream(fs::path(name) / "app" / "sub" / "a.txt") << "a";
  std::ofstream(fs::path(name) / "licence.txt") << "Licence";
  fs::current_path(name);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Names that could lead out of the folder would have the fuzzer list the
  // machine's files; they are not what is fuzzed here.
  for (const char* away : {"..", "\"/", "'/", "\\u", "\\U"})
    if (text.find(away) != std::string::npos) return 0;
  try {
    builder::ParseManifest(text, "fuzz.toml");
  } catch (const builder::ManifestError&) {
  } catch (const builder::FileError&) {
  }
  return 0;
}
