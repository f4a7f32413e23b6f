#include "builder/report_format.h"

#include <cstdio>

namespace builder {
namespace {

std::string Hex(uint32_t v) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

std::string Line(const char* name, const std::string& value) {
  std::string s = name;
  s.resize(20, ' ');
  return s + value + "\n";
}

template <typename T>
std::string JsonNumber(const std::optional<T>& v) {
  return v ? std::to_string(*v) : "null";
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[7];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += (char)c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string FormatReportText(const ImageReport& r) {
  std::string s = Line("file size", std::to_string(r.fileSize) + " bytes");
  if (r.header) {
    s += Line("payload offset", std::to_string(r.header->payloadOffset));
    s += Line("script packed size", std::to_string(r.header->scriptPackedSize));
    std::string verdict = r.checksumOk ? " ok"
                                       : " mismatch (the file gives " + Hex(r.computedChecksum) + ")";
    if (r.header->payloadOffset == 0) verdict = " (not checked without a payload)";
    s += Line("checksum", Hex(r.header->checksum) + verdict);
  }
  if (r.payloadHeader) {
    s += Line("first group offset", std::to_string(r.payloadHeader->firstGroupOffset));
    s += Line("script offset", std::to_string(r.payloadHeader->scriptOffset));
  }
  if (r.scriptSize) s += Line("script size", std::to_string(*r.scriptSize));
  if (r.records) {
    s += Line("records", std::to_string(r.records->size()));
    for (const ScriptRecordInfo& rec : *r.records)
      s += "  kind " + std::to_string(rec.kind) + ", " + std::to_string(rec.size) + " bytes\n";
  }
  if (r.Sound()) {
    s += Line("status", "sound");
  } else {
    s += Line("status", std::to_string(r.findings.size()) +
                            (r.findings.size() == 1 ? " problem" : " problems"));
    for (const Finding& f : r.findings) s += "  " + f.message + "\n";
  }
  return s;
}

std::string FormatReportJson(const ImageReport& r) {
  std::optional<uint32_t> payloadOffset, packedSize, checksum, computed, firstGroup, scriptOffset;
  if (r.header) {
    payloadOffset = r.header->payloadOffset;
    packedSize = r.header->scriptPackedSize;
    checksum = r.header->checksum;
    computed = r.computedChecksum;
  }
  if (r.payloadHeader) {
    firstGroup = r.payloadHeader->firstGroupOffset;
    scriptOffset = r.payloadHeader->scriptOffset;
  }
  std::string records = "null";
  if (r.records) {
    records = "[";
    for (const ScriptRecordInfo& rec : *r.records) {
      if (records.size() > 1) records += ", ";
      records += "{\"kind\": " + std::to_string(rec.kind) + ", \"size\": " + std::to_string(rec.size) + "}";
    }
    records += "]";
  }
  std::string faults = "[";
  for (const Finding& f : r.findings)
    faults += std::string(faults.size() > 1 ? ", " : "") + JsonString(FaultName(f.fault));
  faults += "]";
  std::string error = "null";
  if (!r.findings.empty()) {
    std::string joined;
    for (const Finding& f : r.findings) joined += (joined.empty() ? "" : "; ") + f.message;
    error = JsonString(joined);
  }
  return "{\"fileSize\": " + std::to_string(r.fileSize) +
         ", \"payloadOffset\": " + JsonNumber(payloadOffset) +
         ", \"scriptPackedSize\": " + JsonNumber(packedSize) +
         ", \"checksum\": " + JsonNumber(checksum) +
         ", \"computedChecksum\": " + JsonNumber(computed) +
         ", \"checksumOk\": " + (r.checksumOk ? "true" : "false") +
         ", \"firstGroupOffset\": " + JsonNumber(firstGroup) +
         ", \"scriptOffset\": " + JsonNumber(scriptOffset) +
         ", \"scriptSize\": " + JsonNumber(r.scriptSize) +
         ", \"records\": " + records + ", \"faults\": " + faults + ", \"error\": " + error + "}\n";
}

}  // namespace builder
