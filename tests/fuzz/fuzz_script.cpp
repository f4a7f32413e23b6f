// Any bytes as an inflated setup script: walked record by record, and each
// record decoded as inspect shows it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "builder/inspect/image_reader.h"
#include "builder/inspect/record_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> script(data, data + size);
  const builder::RecordWalk walk = builder::WalkScriptRecords(script);
  for (const builder::ScriptRecordInfo& record : walk.records)
    builder::DecodeRecord(record.kind, script.data() + record.offset + 8, record.size);
  return 0;
}
