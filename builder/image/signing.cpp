// Running the packager's sign command over a file of this process, and checking
// that the signed file is the unsigned one with a signature appended.
#include "builder/image/signing.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>

#include "builder/base/checksum.h"
#include "builder/base/file_io.h"
#include "builder/inspect/image_reader.h"
#include "builder/image/image_writer.h"
#include "builder/image/pe_version.h"
#include "format/image.h"

extern char** environ;

namespace builder {
namespace {

constexpr uint32_t kResourceTypeData = 10;  // RT_RCDATA
constexpr uint32_t kPackedBlock = 102;      // the dialog templates and the uninstaller's icon
constexpr uint32_t kUninstallerIcon = 101;  // its item for the icon image
// Far more than the block unpacks to; a wild length field costs no memory.
constexpr uint32_t kMaxBlock = 1u << 20;

void Refuse(const std::string& why) { throw ImageInputError(ImageInput::kProgram, why); }

// Item `number` of the program's packed block: records of {u16 number, u16 size,
// data padded to 4 bytes}, number 0 ending them, packed as one zlib stream after
// its unpacked length.
std::vector<uint8_t> PackedItem(const std::vector<uint8_t>& program, uint32_t number) {
  const std::optional<PeResource> block = FindPeResource(program.data(), program.size(), kResourceTypeData, &kPackedBlock);
  if (!block || block->size <= 4) Refuse("program file holds no packed dialog block (resource 102)");
  const uint8_t* packed = program.data() + block->offset;
  const uint32_t length = image::Get32(packed);
  if (length > kMaxBlock) Refuse("program file's packed dialog block claims " + std::to_string(length) + " bytes");
  std::vector<uint8_t> records(length);
  const Inflated in = InflateUpTo(packed + 4, block->size - 4, length, records.data());
  if (in.produced != length) Refuse("program file's packed dialog block does not unpack: " + in.message);
  for (uint64_t at = 0; at + 4 <= length && image::Get16(&records[at]);
       at += 4 + ((image::Get16(&records[at + 2]) + 3u) & ~3u)) {
    const uint32_t size = image::Get16(&records[at + 2]);
    if (image::Get16(&records[at]) == number && size <= length - at - 4)
      return std::vector<uint8_t>(records.begin() + at + 4, records.begin() + at + 4 + size);
  }
  Refuse("program file's packed dialog block has no item " + std::to_string(number));
  return {};
}

void Fail(const std::string& what, const std::string& why) { throw SignError("signing " + what + ": " + why); }

}  // namespace

int RunSignCommand(const std::string& command, const std::string& path, const std::string& what) {
  const std::string line = SignCommandLine(command);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  // The path is the shell's first positional parameter, never part of its text.
  const char* argv[] = {"/bin/sh", "-c", line.c_str(), "sh", path.c_str(), nullptr};
  pid_t pid;
  const int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) Fail(what, "cannot start /bin/sh");
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) Fail(what, "cannot wait for the sign command");
  return status;
}

namespace {

// Why the file signed from `u` is not `u` plus a signature, or "".
std::string Difference(const MappedFile& u, const MappedFile& s) {
  // `u` is an image or uninstaller of this builder: its PE header lies in it.
  const uint64_t pe = image::Get32(u.data() + image::kPeHeaderAt);
  const uint64_t entryAt = pe + image::kCertificateEntryAt;
  if (s.size() < entryAt + 8) return "the signed file is " + std::to_string(s.size()) + " bytes, shorter than its headers";
  const uint32_t table = image::Get32(s.data() + entryAt), length = image::Get32(s.data() + entryAt + 4);
  if (!length) return "the command left no signature (the certificate entry is empty)";
  if (table != u.size() || (uint64_t)table + length != s.size())
    return "the certificate table (" + std::to_string(length) + " bytes at " + std::to_string(table) +
           ") does not start where the unsigned file ends (" + std::to_string(u.size()) +
           " bytes) and end the signed file (" + std::to_string(s.size()) + " bytes)";
  const uint32_t own = length >= 4 ? image::Get32(s.data() + table) : 0;
  if (!image::CertificateLengthAgrees(own, length))
    return "the certificate table gives its own length as " + std::to_string(own) + " bytes, but the certificate "
           "entry names " + std::to_string(length) + ": bytes past the signature would be covered by nothing";
  // The same bytes around the PE checksum and the certificate entry.
  const uint64_t same[][2] = {{0, pe + image::kPeChecksumAt}, {pe + image::kPeChecksumAt + 4, entryAt},
                              {entryAt + 8, u.size()}};
  for (const auto& range : same) {
    const uint8_t* end = u.data() + range[1];
    const uint8_t* at = std::mismatch(u.data() + range[0], end, s.data() + range[0]).first;
    if (at != end)
      return "the command changed byte " + std::to_string(at - u.data()) + " of the file; it may only add a signature";
  }
  return "";
}

}  // namespace

std::vector<uint8_t> MakeUninstaller(const std::vector<uint8_t>& program, uint32_t scriptPackedSize) {
  CheckSetupProgram(program);
  std::vector<uint8_t> u = program;
  image::Put16(&u[image::kPayloadOffsetAt], 0);
  image::Put32(&u[image::kScriptPackedSizeAt], scriptPackedSize);
  // Where the setup's own icon image lies, as the program's build noted it.
  const uint32_t icon = image::Get32(&u[image::kIconImageAt]);
  const std::vector<uint8_t> item = PackedItem(program, kUninstallerIcon);
  if (item.size() != image::kIconImageSize)
    Refuse("program file's uninstaller icon is " + std::to_string(item.size()) + " bytes, not " +
           std::to_string(image::kIconImageSize));
  if (icon < image::kDosHeaderSize || icon > u.size() - image::kIconImageSize)
    Refuse("program file notes its icon image at " + std::to_string(icon) + ", outside the file");
  std::copy(item.begin(), item.end(), u.begin() + icon);
  image::PrepareImageCheck(u.data(), (uint32_t)u.size(), (uint32_t)u.size());
  u.resize((u.size() + image::kImageAlignment - 1) / image::kImageAlignment * image::kImageAlignment);
  image::Put32(&u[image::kChecksumAt], ImageChecksum(u.data(), u.size()));
  StorePeChecksum(u.data(), u.size());
  return u;
}

std::string SignCommandLine(const std::string& command) {
  std::string line;
  for (size_t i = 0; i < command.size(); ++i) {
    // %1 as written, or quoted whole by the command's author, becomes "$1".
    size_t taken = 0;
    for (const char* form : {"'%1'", "\"%1\"", "%1"})
      if (!taken && command.compare(i, std::strlen(form), form) == 0) taken = std::strlen(form);
    if (taken) {
      line += "\"$1\"";
      i += taken - 1;
    } else {
      line += command[i];
    }
  }
  return line;
}

void SignFile(const std::string& command, const std::string& unsignedPath, const std::string& signedPath,
              const std::string& what) {
  std::error_code ec;
  std::filesystem::copy_file(unsignedPath, signedPath, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) Fail(what, "cannot copy " + unsignedPath + " to " + signedPath + ": " + ec.message());
  std::string problem;
  try {
    const int status = RunSignCommand(command, signedPath, what);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      problem = "the sign command failed (" +
                (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status)) : std::string("killed")) +
                "): " + command;
    else
      problem = Difference(MappedFile(unsignedPath), MappedFile(signedPath));
  } catch (const FileError& e) {
    problem = std::string("the sign command left no file to read: ") + e.what();
  } catch (const SignError&) {
    std::remove(signedPath.c_str());
    throw;
  }
  if (!problem.empty()) {
    std::remove(signedPath.c_str());
    Fail(what, problem);
  }
}

std::vector<uint8_t> SignBytes(const std::string& command, const std::vector<uint8_t>& bytes, const std::string& near,
                               const std::string& what) {
  const std::string unsignedPath = TemporaryPathFor(near) + ".unsigned", signedPath = TemporaryPathFor(near) + ".signed";
  std::vector<uint8_t> out;
  try {
    WriteFileAtomically(unsignedPath, bytes);
    SignFile(command, unsignedPath, signedPath, what);
    out = ReadFileBytes(signedPath);
  } catch (...) {
    std::remove(unsignedPath.c_str());
    std::remove(signedPath.c_str());
    throw;
  }
  std::remove(unsignedPath.c_str());
  std::remove(signedPath.c_str());
  return out;
}

}  // namespace builder
