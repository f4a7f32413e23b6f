// The product's entry in the list of installed programs, read back from the
// product record and the registry lines of a script.
#include "builder/inspect/registration.h"

#include <algorithm>
#include <cctype>
#include <variant>

#include "builder/inspect/record_decode.h"
#include "format/script.h"

namespace builder {
namespace {

std::string Folded(std::string s) {
  for (char& c : s) c = (char)std::toupper((unsigned char)c);
  return s;
}

const RecordValue* FieldOf(const DecodedRecord& d, const char* name) {
  for (const auto& field : d.fields)
    if (field.first == name) return &field.second;
  return nullptr;
}

std::string TextOf(const DecodedRecord& d, const char* name) {
  const RecordValue* v = FieldOf(d, name);
  const RecordText* text = v ? std::get_if<RecordText>(v) : nullptr;
  return text ? text->bytes : std::string();
}

}  // namespace

std::vector<std::string> LineFields(const std::string& line, size_t count) {
  std::vector<std::string> fields(1);
  for (char c : line) {
    if (c == ',') fields.emplace_back();
    else fields.back().push_back(c);
  }
  fields.resize(std::max(fields.size(), count));
  return fields;
}

std::optional<std::string> RegistrationValueName(const std::string& line, const std::string& productKey,
                                                 bool perUser) {
  const std::vector<std::string> f = LineFields(line, 3);
  std::string key = f[1];
  if (!key.empty() && (key.back() == '\\' || key.back() == '/')) key.pop_back();
  if (f[0] != RegistrationRoot(perUser) || Folded(key) != Folded(kUninstallKey + productKey)) return std::nullopt;
  return f[2];
}

bool SameValueName(const std::string& a, const std::string& b) { return Folded(a) == Folded(b); }

std::optional<std::string> Registration::Value(const std::string& name) const {
  for (const auto& [n, data] : values)
    if (SameValueName(n, name)) return data;
  return std::nullopt;
}

std::optional<uint32_t> Registration::EstimatedSize() const {
  const std::optional<std::string> data = Value("EstimatedSize");
  if (!data || data->empty() || data->size() > 10 ||
      !std::all_of(data->begin(), data->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const uint64_t kib = std::stoull(*data);
  if (kib > UINT32_MAX) return std::nullopt;
  return (uint32_t)kib;
}

std::optional<Registration> ReadRegistration(const ImageReport& report) {
  if (!report.script || !report.records) return std::nullopt;
  // The program keeps the last product record, and walks the registry lines in order.
  std::optional<DecodedRecord> product;
  std::vector<std::string> lines;
  for (const ScriptRecordInfo& rec : *report.records) {
    if (rec.kind != script::kProductRecord && rec.kind != script::kRegistryRecord) continue;
    DecodedRecord d = DecodeRecord(rec.kind, report.script->data() + rec.offset + 8, rec.size);
    if (!d.problem.empty()) continue;
    if (rec.kind == script::kProductRecord) product = std::move(d);
    else lines.push_back(TextOf(d, "line"));
  }
  if (!product) return std::nullopt;
  const RecordValue* options = FieldOf(*product, "options");
  if (!options || !std::holds_alternative<uint64_t>(*options) || !(std::get<uint64_t>(*options) & script::kUninstaller))
    return std::nullopt;
  Registration r;
  r.key = TextOf(*product, "keyName");
  r.displayName = TextOf(*product, "displayName");
  r.perUser = std::get<uint64_t>(*options) & script::kPerUser;
  for (const std::string& line : lines) {
    const std::optional<std::string> name = RegistrationValueName(line, r.key, r.perUser);
    if (!name) continue;
    const std::string data = LineFields(line, 5)[4];
    const auto known = std::find_if(r.values.begin(), r.values.end(),
                                    [&](const auto& v) { return SameValueName(v.first, *name); });
    if (known != r.values.end()) known->second = data;
    else r.values.emplace_back(*name, data);
  }
  return r;
}

}  // namespace builder
