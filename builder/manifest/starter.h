// A starter manifest for a folder of a product's files: the product named after
// the folder, every file installed into the installation folder, and for a
// program at the folder's top (the first by name) a shortcut and the offer to
// start it at the end.  The text reads as a person would write it, with the
// choices most products make next written out as comments.
#pragma once
#include <filesystem>
#include <string>

namespace builder {

// The manifest for the files of `source`, to be written at `output` (its files
// are named relative to that folder); `tool` is the command the comment at its
// top packs it with.
std::string StarterManifest(const std::filesystem::path& source, const std::string& output, const std::string& tool);

}  // namespace builder
