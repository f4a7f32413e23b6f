// The setup image's program as Explorer and a file's properties show it: the
// product's icon and a version resource, written into the resources of the
// setup program an image is made from.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/image/file_groups.h"

namespace builder {

// What the setup program's own file says of the product, in its version resource
// and its icon, as the manifest's [product] gives it; every text empty when not given.
struct ProgramIdentity {
  std::string name, version, publisher, copyright;  // as written (UTF-8)
  std::string icon;  // [product] icon: the installed file of DisplayIcon, in the code page
  std::optional<std::string> iconFile;  // [product] setup-icon: an icon file, beside the manifest
  std::string where;  // "<manifest>:<line>" of the key the icon comes from, for messages about it
};

// An icon that cannot be taken, or none that fits: what() reads
// "<manifest>:<line>: <reason>", the line of the key the icon comes from.
class ProgramResourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One image of an icon: the fields of its directory entry and its bytes (a
// bitmap with its mask, or a PNG).
struct IconImage {
  uint32_t width = 0, height = 0;  // in pixels; an entry's 0 is 256
  uint8_t colourCount = 0;
  uint16_t planes = 0, bitCount = 0;
  std::vector<uint8_t> bytes;
};

// The images of an icon file (.ico), or of the first icon group of a program or
// library (as Explorer shows it); told apart by their first bytes.  Empty for a
// program without icons.  Throws std::runtime_error, with the reason, for bytes
// that are neither or that do not hold together.
std::vector<IconImage> ReadIcon(const std::vector<uint8_t>& file);

// The version resource (VS_VERSIONINFO, US English, UTF-16 strings) of a setup
// program for `product`: FileDescription "<name> Setup", ProductName, CompanyName
// (the publisher), ProductVersion, LegalCopyright, each when given, and the file
// and product version numbers with FileVersion when the version is numeric (one
// to four numbers of 0..65535 between dots).
std::vector<uint8_t> VersionResource(const ProgramIdentity& product);

// A resource to write into a program: it replaces any of the same type and ID.
struct ProgramResource {
  uint32_t type, id;
  uint16_t language;
  std::vector<uint8_t> bytes;
};

// `program` (a 32-bit Windows program) with `added` among its resources: the
// resource directory is written anew, with the data of those it keeps where it
// lies, into a section added after the others, so that nothing of the program
// moves (its noted icon image neither); the NT headers move to offset 64 when
// the section table has no room for it otherwise.  Throws ImageInputError for a
// program whose headers or resources it cannot rewrite.
std::vector<uint8_t> AddProgramResources(const std::vector<uint8_t>& program,
                                         const std::vector<ProgramResource>& added);

// The source file whose icon the setup image's program shows: `setup-icon`, or
// else the file of the groups that installs as [product] `icon` (the last group
// that installs it); "" for none.
std::string ProgramIconSource(const ProgramIdentity& product, const std::vector<FileGroup>& groups);

// The setup program `program` with the product's version resource and, when
// there is a source for it, its icon as the first icon group (ID 1, before the
// program's own group 100, which stays as it is): of the icon's images those of
// 32, 16 and 48 pixels, the most colours first, as many as keep the program
// below 65,535 bytes.  Images left out are said in `warnings`; none that fits is
// refused (ProgramResourceError), as is an icon that cannot be read.  A program
// without resources (a stand-in; the setup program has its own) is returned as it is.
std::vector<uint8_t> WithProductResources(const std::vector<uint8_t>& program, const ProgramIdentity& product,
                                          const std::vector<FileGroup>& groups, std::vector<std::string>& warnings);

}  // namespace builder
