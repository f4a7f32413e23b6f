// Signing a setup image and the uninstaller stored in it with the packager's own
// command (osslsigncode, a token's tool, a signing service's client), and
// checking that the command added a signature and changed nothing else.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace builder {

// A sign command that failed or did more than sign; what() says which and why.
class SignError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The uninstaller that the setup program would make of `program` (as it goes into
// an image whose packed script is `scriptPackedSize` bytes): payload offset 0, the
// setup's icon image replaced by the uninstaller's (item 101 of the program's
// packed dialog block, resource 102), no PE checksum nor certificate entry, zeros
// up to a multiple of 8, its own image check at offset 36 and its real PE
// checksum: ready to be signed.  Throws ImageInputError (the program) when the
// program is refused or does not hold the icon where its build noted it.
std::vector<uint8_t> MakeUninstaller(const std::vector<uint8_t>& program, uint32_t scriptPackedSize);

// `command` for /bin/sh with each "%1" (or "'%1'" or "\"%1\"") replaced by "$1":
// the path to sign goes to the shell as its first parameter, so that nothing in
// it (quotes, "$(...)", backticks) is ever read as shell text.
std::string SignCommandLine(const std::string& command);
// Runs `command` through /bin/sh on `path`, its standard output on standard
// error so that pack's own output stays one line; its wait status.
int RunSignCommand(const std::string& command, const std::string& path, const std::string& what);

// Copies the file at `unsignedPath` to `signedPath`, runs `command` on that copy
// (its output goes to standard error), and checks that it left there the same
// bytes plus a signature: a certificate table that starts where the unsigned file
// ends and ends the file, and every byte before it the same but for the PE
// checksum and the certificate entry.  `what` names the file in messages.  Throws
// SignError, with `signedPath` removed, when the command fails or does anything
// else.
void SignFile(const std::string& command, const std::string& unsignedPath, const std::string& signedPath,
              const std::string& what);

// SignFile for bytes in memory, through files of this process beside `near`;
// returns the signed bytes.
std::vector<uint8_t> SignBytes(const std::string& command, const std::vector<uint8_t>& bytes, const std::string& near,
                               const std::string& what);

}  // namespace builder
