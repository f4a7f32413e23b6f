// Turns the bare setup program into a setup image by appending its payload.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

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

// Returns a setup image: a copy of `program`, followed by the payload header,
// `groupArea` byte for byte (the file groups start right after the header), the
// script's decompressed size and `script` packed as one zlib stream; the copy's
// DOS header then carries the payload offset, the packed size and the checksum.
//
// `program` must be a bare setup program: a Windows executable ("MZ") of 64 to
// 65,535 bytes whose payload offset field is still 0. `script` is the record
// stream as the setup program will see it after decompression.
//
// Throws ImageInputError, naming the input at fault, when an input is refused,
// and std::runtime_error if zlib fails.
std::vector<uint8_t> WriteSetupImage(const std::vector<uint8_t>& program,
                                     const std::vector<uint8_t>& groupArea,
                                     const std::vector<uint8_t>& script);

}  // namespace builder
