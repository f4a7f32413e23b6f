// Records encoded as the setup program reads them: kind, size, data, then the end.
#include "builder/image/script_records.h"

#include "format/image.h"
#include "format/script.h"

namespace builder {
namespace {

void Append32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  image::Put32(b, v);
  out.insert(out.end(), b, b + 4);
}

}  // namespace

std::vector<uint8_t> EncodeScript(const std::vector<ScriptRecord>& records, bool withEnd) {
  std::vector<uint8_t> s;
  for (const ScriptRecord& r : records) {
    Append32(s, r.kind);
    Append32(s, (uint32_t)r.data.size());
    s.insert(s.end(), r.data.begin(), r.data.end());
  }
  if (withEnd) Append32(s, script::kEndOfScript);
  return s;
}

std::vector<uint8_t> MinimalScript() { return EncodeScript({}); }

}  // namespace builder
