// Reading the file groups of an image back, trusting nothing in them: every
// field is read only once it is known to lie before its group's end, and every
// step moves forward, so a damaged area can neither send the reader outside it
// nor keep it going round.
#include <climits>
#include <cstring>

#include <zlib.h>

#include "builder/base/codepage.h"
#include "builder/inspect/image_reader.h"

namespace builder {
namespace {

std::string N(uint64_t v) { return std::to_string(v); }

// Reads fields from the bytes [at, end) of the payload, failing at the end.
struct Cursor {
  const uint8_t* payload;
  uint64_t at, end;

  bool Text(std::string& s) {
    const void* nul = std::memchr(payload + at, 0, (size_t)(end - at));
    if (!nul) return false;
    const uint64_t length = (uint64_t)((const uint8_t*)nul - (payload + at));
    s.assign((const char*)payload + at, (size_t)length);
    at += length + 1;
    return true;
  }
  bool Has(uint64_t count) const { return count <= end - at; }
  uint32_t U32() {
    const uint32_t v = image::Get32(payload + at);
    at += 4;
    return v;
  }
};

// Why a stored compressed file does not give `expected` bytes, or "" when it does.
std::string CheckStream(const uint8_t* packed, uint32_t packedSize, uint32_t expected, bool& damaged) {
  // One byte beyond the size tells a longer stream from an exact one.
  const Inflated in = InflateUpTo(packed, packedSize, (uint64_t)expected + 1, nullptr);
  if (!in.started) {
    damaged = true;
    return "zlib cannot start inflating";
  }
  const uint64_t produced = in.produced;
  const int rc = in.rc;
  const std::string& msg = in.message;
  damaged = false;
  if (produced > expected) return "inflates to more than its size of " + N(expected) + " bytes";
  damaged = true;
  if (rc == Z_BUF_ERROR) return "its stream is cut short after " + N(produced) + " bytes of output";
  if (rc != Z_STREAM_END) return "its stream is damaged after " + N(produced) + " bytes of output (zlib: " + msg + ")";
  damaged = false;
  if (produced != expected) return "inflates to " + N(produced) + " bytes, but its size is " + N(expected) + " bytes";
  return "";
}

class AreaWalk {
 public:
  AreaWalk(const uint8_t* payload, std::vector<Finding>& findings, int namesCodePage)
      : payload_(payload), findings_(findings), codePage_(namesCodePage) {}

  std::vector<GroupInfo> Walk(uint32_t first, uint32_t end) {
    std::vector<GroupInfo> groups;
    uint64_t at = first;
    while (at < end) {
      GroupInfo g;
      g.offset = at;
      const std::string where = "the group at " + N(at);
      if (end - at < image::kGroupHeaderSize) {
        Note(ImageFault::kGroupOutside, where + ": its 16-byte header runs past the end of the group area (" + N(end) + ")");
        break;
      }
      Cursor c{payload_, at, end};
      g.next = c.U32();
      g.overwriteMode = c.U32();
      g.compareMode = c.U32();
      c.U32();
      // The next group must start after this one's header; anything else is a
      // chain that stands still, runs back or leaves the area.
      if (g.next <= at + image::kGroupHeaderSize || g.next > end) {
        Note(ImageFault::kGroupNext, where + ": its next group offset " + N(g.next) +
                                         " does not lie after its header and within the group area (ending at " +
                                         N(end) + ")");
        groups.push_back(std::move(g));
        break;
      }
      c.end = g.next;
      if (!c.Text(g.destination)) {
        Note(ImageFault::kGroupOutside, where + ": its destination runs past the group's end (" + N(g.next) + ")");
      } else {
        if (!OverwriteModeName(g.overwriteMode))
          Note(ImageFault::kOverwriteMode, where + ": overwrite mode " + N(g.overwriteMode) +
                                               " is none of 0..4, so the setup program cannot decide on it");
        if (c.at == c.end)
          Note(ImageFault::kEmptyGroup, where + " holds no entry; the setup program reads one entry before it "
                                                "looks at the group's end");
        Entries(c, g);
      }
      groups.push_back(std::move(g));
      at = groups.back().next;
    }
    return groups;
  }

 private:
  void Note(ImageFault fault, std::string message) { findings_.push_back(Finding{fault, std::move(message)}); }

  void Entries(Cursor& c, GroupInfo& g) {
    // Slot d + 1 holds the name of the directory last declared at depth d; slot
    // 0, the destination, is always there.
    std::vector<std::optional<std::string>> slots(1, std::string());
    while (c.at < c.end) {
      EntryInfo e;
      e.offset = c.at;
      const std::string where = "the entry at " + N(e.offset);
      if (!c.Text(e.name) || !c.Has(image::kEntryHeadSize)) {
        Note(ImageFault::kEntryOutside, where + ": its name, depth or flags run past its group's end (" + N(c.end) + ")");
        return;
      }
      e.depth = c.U32();
      e.flags = payload_[c.at++];
      e.file = e.flags & image::kEntryIsFile;
      e.compressed = e.flags & image::kEntryCompressed;
      if (!image::IsPlainName(e.name.c_str(), [this](uint8_t b) { return IsLeadByte(codePage_, b); }))
        Note(ImageFault::kEntryName, where + ": the name \"" + e.name + "\" would lead out of its folder");
      const bool declared = e.depth < slots.size() && slots[e.depth];
      if (!declared)
        Note(ImageFault::kEntryDepth, where + " (\"" + e.name + "\"): depth " + N(e.depth) +
                                          " names no directory declared before it");
      for (uint64_t d = 1; d <= e.depth && d < slots.size(); ++d)
        if (slots[d]) e.path += *slots[d] + "\\";
      e.path += e.name;

      if (!e.file) {
        // A directory at an undeclared depth declares nothing: its slot would
        // be one that no walk of sound entries can reach.
        if (!declared) {
          g.entries.push_back(std::move(e));
          continue;
        }
        // The folders declared below it before are not inside it: an entry
        // deeper than it names none until a folder inside it is declared.
        slots.resize((size_t)e.depth + 2);
        slots[e.depth + 1] = e.name;
        g.entries.push_back(std::move(e));
        continue;
      }
      if (!c.Has(image::kFileFieldsSize)) {
        Note(ImageFault::kEntryOutside, where + " (\"" + e.name + "\"): its file fields run past its group's end (" +
                                            N(c.end) + ")");
        g.entries.push_back(std::move(e));
        return;
      }
      const uint8_t* fields = payload_ + c.at;
      auto u32 = [&](uint32_t at) { return image::Get32(fields + at); };
      auto u64 = [&](uint32_t at) { return u32(at) | (uint64_t)u32(at + 4) << 32; };
      e.attributes = u32(image::kFieldAttributes);
      e.creationTime = u64(image::kFieldCreationTime);
      e.lastAccessTime = u64(image::kFieldLastAccessTime);
      e.lastWriteTime = u64(image::kFieldLastWriteTime);
      e.sizeHigh = u32(image::kFieldSizeHigh);
      e.sizeLow = u32(image::kFieldSizeLow);
      e.versionMS = u32(image::kFieldVersionMS);
      e.versionLS = u32(image::kFieldVersionLS);
      e.storedSize = u32(image::kFieldStoredSize);
      c.at += image::kFileFieldsSize;
      if (e.sizeHigh)
        Note(ImageFault::kFileSizeMismatch, where + " (\"" + e.name + "\"): its size's high word is " + N(e.sizeHigh) +
                                                ", but no file of 4 GiB or more is stored whole");
      if (!c.Has(e.storedSize)) {
        Note(ImageFault::kStoredDataOutside, where + " (\"" + e.name + "\"): its " + N(e.storedSize) +
                                                 " stored bytes run past its group's end (" + N(c.end) + ")");
        g.entries.push_back(std::move(e));
        return;
      }
      if (e.compressed) {
        bool damaged = false;
        const std::string problem = CheckStream(payload_ + c.at, e.storedSize, e.sizeLow, damaged);
        if (!problem.empty())
          Note(damaged ? ImageFault::kFileStreamDamaged : ImageFault::kFileSizeMismatch,
               where + " (\"" + e.name + "\"): " + problem);
      } else if (e.storedSize != e.sizeLow) {
        Note(ImageFault::kFileSizeMismatch, where + " (\"" + e.name + "\"): " + N(e.storedSize) +
                                                " bytes are stored, but its size is " + N(e.sizeLow) + " bytes");
      }
      c.at += e.storedSize;
      g.entries.push_back(std::move(e));
    }
  }

  const uint8_t* payload_;
  std::vector<Finding>& findings_;
  int codePage_;
};

}  // namespace

std::vector<GroupInfo> ReadGroupArea(const uint8_t* payload, uint32_t first, uint32_t end,
                                     std::vector<Finding>& findings, int namesCodePage) {
  return AreaWalk(payload, findings, namesCodePage).Walk(first, end);
}

const char* OverwriteModeName(uint32_t mode) {
  static const char* const kNames[] = {"always", "if-newer", "if-not-older", "if-older", "never"};
  return mode < 5 ? kNames[mode] : nullptr;
}

const char* CompareModeName(uint32_t mode) {
  static const char* const kNames[] = {"time", "version", "version-and-time"};
  return mode < 3 ? kNames[mode] : nullptr;
}

}  // namespace builder
