// [[record]]: records given as raw bytes, placed first or last in the script.
#include "builder/manifest/reader.h"

namespace builder {

void ManifestReader::Raw(std::vector<ScriptRecord>& out, bool first) const {
  for (const toml::table* t : Entries("record")) {
    const std::string where = "[[record]]";
    OnlyKeys(*t, {"kind", "hex", "bytes", "texts", "place", "codepage"}, where);
    const std::string place = String(*t, "place", where).value_or("last");
    if (place != "first" && place != "last") Fail(*t->get("place"), "\"place\" must be \"first\" or \"last\"");
    if ((place == "first") != first) continue;
    Required(*t, "kind", where);
    // 0xFFFFFFFF is the end record's kind: the program would stop reading there.
    const int64_t kind = *Integer(*t, "kind", where, 0, 0xFFFFFFFE);
    const int cp = CodePage(*t, where, codePage_);
    const int given = !!t->get("hex") + !!t->get("bytes") + !!t->get("texts");
    if (given > 1) Fail(*t, where + " takes its data from one of \"hex\", \"bytes\" or \"texts\"");
    Bytes data;
    if (const auto hex = String(*t, "hex", where)) {
      std::string digits;
      for (char c : *hex) {
        if (std::isspace((unsigned char)c)) continue;
        if (!std::isxdigit((unsigned char)c))
          Fail(*t->get("hex"), "\"hex\" in " + where + " holds \"" + std::string(1, c) + "\", no hexadecimal digit");
        digits += c;
      }
      if (digits.size() % 2) Fail(*t->get("hex"), "\"hex\" in " + where + " has an odd number of digits");
      for (size_t i = 0; i < digits.size(); i += 2) data.push_back((uint8_t)std::stoul(digits.substr(i, 2), nullptr, 16));
    } else if (const toml::node* b = t->get("bytes")) {
      if (!b->is_array()) Fail(*b, "\"bytes\" in " + where + " must be a list of numbers 0..255");
      for (const toml::node& v : *b->as_array()) {
        if (!v.is_integer() || v.as_integer()->get() < 0 || v.as_integer()->get() > 255)
          Fail(v, "\"bytes\" in " + where + " must be a list of numbers 0..255");
        data.push_back((uint8_t)v.as_integer()->get());
      }
    } else if (const toml::node* texts = t->get("texts")) {
      if (!texts->is_array()) Fail(*texts, "\"texts\" in " + where + " must be a list of texts");
      for (const toml::node& v : *texts->as_array()) {
        if (!v.is_string()) Fail(v, "\"texts\" in " + where + " must be a list of texts");
        AppendText(data, Ansi(v, v.as_string()->get(), cp, "a text in " + where));
      }
    }
    out.push_back({(uint32_t)kind, data});
  }
}

}  // namespace builder
