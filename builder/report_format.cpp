#include "builder/report_format.h"

#include <cstdio>

#include "builder/record_decode.h"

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
        // Bytes of 0x80 and above are taken as Latin-1, so that a reader gets the
        // very bytes back from the code points.
        if (c < 0x20 || c >= 0x7F) {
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

// A text for people: printable ASCII as it is, everything else escaped; a long
// text is cut, since the JSON report carries it whole.
std::string Quoted(const std::string& s) {
  const size_t kShown = 160;
  std::string out = "\"";
  for (size_t i = 0; i < s.size() && i < kShown; ++i) {
    const unsigned char c = (unsigned char)s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += (char)c;
    }
  }
  out += "\"";
  if (s.size() > kShown) out += "... (" + std::to_string(s.size()) + " bytes)";
  return out;
}

struct ValueFormat {
  bool json;
  std::string operator()(uint64_t v) const { return std::to_string(v); }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(const RecordText& t) const { return json ? JsonString(t.bytes) : Quoted(t.bytes); }
  std::string operator()(const RecordHex& h) const { return json ? JsonString(h.digits) : h.digits; }
  std::string operator()(const std::vector<bool>& v) const {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + (*this)((bool)v[i]);
    return s + "]";
  }
  std::string operator()(const std::vector<uint64_t>& v) const {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + "]";
  }
};

DecodedRecord DecodeAt(const ImageReport& r, const ScriptRecordInfo& rec) {
  // Records are only listed when the script is there, and each lies inside it.
  const uint8_t* data = r.script ? r.script->data() + rec.offset + 8 : nullptr;
  return data ? DecodeRecord(rec.kind, data, rec.size) : DecodedRecord{};
}

std::string RecordLines(const ScriptRecordInfo& rec, const DecodedRecord& d) {
  std::string s = "  kind " + std::to_string(rec.kind);
  const std::string name = RecordKindName(rec.kind);
  if (!name.empty()) s += " " + name;
  s += ", " + std::to_string(rec.size) + " bytes at " + std::to_string(rec.offset) + "\n";
  for (const auto& field : d.fields) {
    std::string label = "      " + field.first;
    label.resize(26, ' ');
    s += label + std::visit(ValueFormat{false}, field.second) + "\n";
  }
  if (!d.problem.empty()) s += "      problem: " + d.problem + "\n";
  return s;
}

}  // namespace

std::string FormatRecordJson(const ScriptRecordInfo& rec, const DecodedRecord& d) {
  std::string s = "{\"kind\": " + std::to_string(rec.kind) + ", \"size\": " + std::to_string(rec.size) +
                  ", \"offset\": " + std::to_string(rec.offset);
  for (const auto& field : d.fields)
    s += ", " + JsonString(field.first) + ": " + std::visit(ValueFormat{true}, field.second);
  if (!d.problem.empty()) s += ", \"problem\": " + JsonString(d.problem);
  return s + "}";
}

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
    for (const ScriptRecordInfo& rec : *r.records) s += RecordLines(rec, DecodeAt(r, rec));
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
      records += FormatRecordJson(rec, DecodeAt(r, rec));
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
