#include "builder/preview/preview.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "builder/base/child_run.h"
#include "builder/base/codepage.h"
#include "builder/base/file_io.h"
#include "builder/manifest/language_packs.h"
#include "builder/inspect/record_decode.h"
#include "builder/inspect/registration.h"
#include "format/script.h"

namespace builder {
namespace {

namespace fs = std::filesystem;

const char kTool[] = "talvorn-build preview";
const char kWine[] = "/usr/lib/wine/wine";
const char kWine64[] = "/usr/lib/wine/wine64";
const char kWineFonts[] = "/usr/share/wine/fonts/tahoma.ttf";  // harness/wine-prefix puts them in the prefix

// The pages by number, as the manifest names them; 4, 5 and 7 have no dialog.
const char* const kPageNames[12] = {"language", "welcome", "licence", "readme", "page-4", "page-5",
                                    "destination", "page-7", "start-menu", "ready", "installing", "finish"};
// The welcome page as it is when a version of the product is installed, and the
// version it names when the product has none of its own.
const char kUpdatePage[] = "welcome (update)";
const char kStandInVersion[] = "1.0";

// A locale whose Windows code page is `codePage`, so that Wine draws the texts
// with the system font of that code page, as a system of the language does.
const char* LocaleOf(int codePage) {
  static const std::pair<int, const char*> kLocales[] = {
      {874, "th_TH.UTF-8"},  {932, "ja_JP.UTF-8"},  {936, "zh_CN.UTF-8"},  {949, "ko_KR.UTF-8"},
      {950, "zh_TW.UTF-8"},  {1250, "pl_PL.UTF-8"}, {1251, "ru_RU.UTF-8"}, {1253, "el_GR.UTF-8"},
      {1254, "tr_TR.UTF-8"}, {1255, "he_IL.UTF-8"}, {1256, "ar_EG.UTF-8"}, {1257, "lt_LT.UTF-8"},
      {1258, "vi_VN.UTF-8"}};
  for (const auto& l : kLocales)
    if (l.first == codePage) return l.second;
  return "en_US.UTF-8";
}

struct Overflow {
  std::string control, text;  // text in UTF-8
  int pixels = 0;
  int left = 0, top = 0, right = 0, bottom = 0;  // in the picture
};

struct Shot {
  std::string page, file, title;  // file relative to the output folder; title in UTF-8
  int width = 0, height = 0;
  int measured = 0;
  std::vector<Overflow> overflows;
};

// One walk of the wizard: a language in a style, a column of the contact sheet.
struct Column {
  std::string label, folder;
  int language = 0;      // its texts' language; 0 when not known
  bool chosen = false;   // given by /LANG=: the image has a list of languages
  int codePage = 1252;
  int style = -1;
  std::vector<Shot> shots;
};

// Set by an interrupt or a request to end: the walk running is ended at once,
// with the driver and the Wine processes it started, no other is begun, and
// what was made is removed as usual.
volatile sig_atomic_t stopRequested = 0;
void OnStop(int) { stopRequested = 1; }

// An X virtual framebuffer on a free display, for as long as it lives.
class VirtualDisplay {
 public:
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Starts it and gives its name (":N"), or "" when it did not come up.
  std::string Start() {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             (char*)nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    while (pid_ > 0 && poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    return number.empty() ? "" : ":" + number;
  }

 private:
  pid_t pid_ = -1;
};

// Whether a program of this name is on PATH.
bool OnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// The size of a PNG file from its header, {0, 0} when it is none.
std::pair<int, int> PictureSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char h[24] = {};
  if (!in.read((char*)h, sizeof h) || h[1] != 'P' || h[12] != 'I') return {0, 0};
  auto get = [&](int at) { return h[at] << 24 | h[at + 1] << 16 | h[at + 2] << 8 | h[at + 3]; };
  return {get(16), get(20)};
}

std::string Html(const std::string& text) {
  std::string out;
  for (char c : text)
    out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
  return out;
}

// A text on one line: its line breaks and tabs written \n and \t.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : std::string(1, c);
  return out;
}

std::string Percent(int part, int whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", whole ? 100.0 * part / whole : 0.0);
  return text;
}

std::string OverflowLine(const Column& c, const Shot& s, const Overflow& o) {
  return c.label + " " + s.page + " " + o.control + ": \"" + OneLine(o.text) + "\", by " + std::to_string(o.pixels) +
         (o.pixels == 1 ? " pixel" : " pixels");
}

// The driver's steps through the pages `pages` (the enabled ones, in order):
// each page measured, then left by Next; the installing page held while it is
// looked at; the finish page (or the last) ended there, as the installation is
// thrown away with the prefix.
std::vector<std::string> Steps(const std::vector<int>& pages) {
  std::vector<std::string> steps;
  for (size_t i = 0; i < pages.size(); ++i) {
    steps.push_back("--measure");
    const bool last = i + 1 == pages.size();
    if (pages[i] == script::kInstallingPageIndex) {
      steps.push_back("--release");
      if (!last) steps.push_back("--wait");
    } else if (last) {
      steps.push_back("--end");
    } else {
      if (pages[i + 1] == script::kInstallingPageIndex) steps.push_back("--hold");
      steps.push_back("--next");
    }
  }
  return steps;
}

std::string Slug(const std::string& label) {
  std::string out;
  for (char c : label)
    if (std::isalnum((unsigned char)c)) out += (char)std::tolower((unsigned char)c);
    else if (!out.empty() && out.back() != '-') out += '-';
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "pages" : out;
}

// Walks the wizard of `image` through `pages` for column `c` with the driver,
// adding a shot named names[k] for page k ("": the page is passed through, and
// neither its picture nor its measures are kept).  Returns "" when done, else
// why not.
std::string Walk(const std::string& image, const std::vector<int>& pages, const std::vector<std::string>& names,
                 const fs::path& output, Column& c) {
  const fs::path folder = output / c.folder;
  std::error_code ec;
  std::vector<std::string> argv = {HarnessPath("in-wine-env"), kWine, HarnessPath("driver.exe"),
                                   "--timeout", "600000", "--screenshots", folder.string(), "--window-shots"};
  for (const std::string& step : Steps(pages)) argv.push_back(step);
  argv.insert(argv.end(), {"--", image});
  if (c.chosen) argv.push_back("/LANG=" + std::to_string(c.language));
  setenv("LC_ALL", LocaleOf(c.codePage), 1);
  const Ran ran = RunProgram(argv, true, &stopRequested);
  std::string errors;
  std::stringstream lines(ran.out);
  Shot* shot = nullptr;
  bool pageShown = false;
  size_t seen = 0;  // pages of this walk
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> f = DriverFields(line);
    if (f.empty()) continue;
    if (f[0] == "page") {
      const size_t k = seen++;
      const std::string name = k < names.size() ? names[k] : "page-" + std::to_string(k + 1);
      shot = nullptr;
      pageShown = !name.empty();
      if (!pageShown) continue;
      c.shots.push_back({});
      shot = &c.shots.back();
      shot->page = name;
    } else if (f[0] == "box") {
      // Not a page: said, and answered by the driver with its default button.
      pageShown = false;
      std::cerr << kTool << ": " << c.label << ": a message box came up and was answered with its default button: "
                << OneLine(FromCodePage(f.size() > 2 ? f[2] : "", c.codePage)) << "\n";
    } else if (!pageShown && f[0] == "screenshot" && f.size() > 1) {
      fs::remove(folder / f[1], ec);
    } else if (shot && f[0] == "control" && f.size() >= 6 && f[1] == "page" && f[2] == "1001") {
      shot->title = FromCodePage(f[5], c.codePage);
    } else if (shot && pageShown && f[0] == "screenshot" && f.size() > 1) {
      const std::string file = c.folder + "/" + Slug(shot->page) + ".png";
      fs::rename(folder / f[1], output / file, ec);
      if (ec) errors += "cannot name the picture " + f[1] + ": " + ec.message() + "\n";
      shot->file = file;
      std::tie(shot->width, shot->height) = PictureSize((output / file).string());
    } else if (shot && f[0] == "overflow" && f.size() >= 6) {
      Overflow o;
      o.control = f[1];
      o.pixels = std::atoi(f[3].c_str());
      std::sscanf(f[4].c_str(), "%d,%d,%d,%d", &o.left, &o.top, &o.right, &o.bottom);
      o.text = FromCodePage(f[5], c.codePage);
      shot->overflows.push_back(o);
    } else if (shot && f[0] == "unshown" && f.size() >= 5) {
      // Boxes where the characters should be: the system lacks a font for them.
      errors += shot->page + " " + f[1] + ": " + f[3] + " characters of \"" + FromCodePage(f[4], c.codePage) +
                "\" have no glyph in the control's font\n";
    } else if (shot && f[0] == "measured" && f.size() > 1) {
      shot->measured = std::atoi(f[1].c_str());
    } else if (f[0] == "error" || f[0] == "timeout") {
      errors += line.substr(0, 300) + "\n";
    }
  }
  // Ended by a stop, the walk's end says nothing: the preview says it was interrupted.
  if (stopRequested) return "";
  if (seen != pages.size())
    errors += "the wizard showed " + std::to_string(seen) + " of its " + std::to_string(pages.size()) + " pages\n";
  if (ran.status != 0 && errors.empty())
    errors = "the driver ended with exit code " + std::to_string(ran.status) + "\n" + ran.out.substr(0, 2000);
  return errors;
}

void WriteContactSheet(const fs::path& output, const std::string& product, const std::vector<Column>& columns,
                       size_t overflowCount) {
  std::vector<std::string> rows;  // page names in the order first met
  for (const Column& c : columns)
    for (const Shot& s : c.shots)
      if (std::find(rows.begin(), rows.end(), s.page) == rows.end()) rows.push_back(s.page);
  size_t pictures = 0;
  for (const Column& c : columns) pictures += c.shots.size();
  std::ostringstream h;
  h << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" << Html(product)
    << ": every page of the setup</title>\n<style>\n"
    << "body { font: 14px sans-serif; margin: 16px; background: #f3f3f3; color: #222; }\n"
    << "table { border-collapse: collapse; }\n"
    << "th, td { padding: 6px 10px; vertical-align: top; text-align: left; }\n"
    << "thead th { position: sticky; top: 0; background: #f3f3f3; }\n"
    << "figure { margin: 0; }\n"
    << ".shot { position: relative; display: inline-block; line-height: 0; box-shadow: 0 1px 4px #0004; }\n"
    << ".shot img { display: block; }\n"
    << ".overflow { position: absolute; box-sizing: border-box; border: 2px solid #e00000; "
       "background: #e0000022; }\n"
    << "figcaption { margin-top: 4px; }\n"
    << ".cut { color: #b00000; margin: 2px 0 0; padding-left: 18px; max-width: 520px; }\n"
    << "</style>\n</head>\n<body>\n<h1>" << Html(product) << "</h1>\n<p>" << pictures << " pictures of "
    << rows.size() << " pages in " << columns.size() << (columns.size() == 1 ? " column" : " columns") << "; "
    << (overflowCount ? "<strong class=\"cut\">" + std::to_string(overflowCount) +
                            (overflowCount == 1 ? " text does" : " texts do") +
                            " not fit its control</strong>, marked in red."
                      : std::string("every text fits its control."))
    << "</p>\n<table>\n<thead><tr><th></th>";
  for (const Column& c : columns) h << "<th>" << Html(c.label) << "</th>";
  h << "</tr></thead>\n<tbody>\n";
  for (const std::string& row : rows) {
    h << "<tr><th>" << Html(row) << "</th>";
    for (const Column& c : columns) {
      h << "<td>";
      for (const Shot& s : c.shots) {
        if (s.page != row || s.file.empty()) continue;
        h << "<figure data-page=\"" << Html(s.page) << "\" data-column=\"" << Html(c.label) << "\" data-title=\""
          << Html(s.title) << "\"><div class=\"shot\"><img src=\"" << Html(s.file) << "\" width=\"" << s.width
          << "\" height=\"" << s.height << "\" alt=\"" << Html(c.label + ", " + s.page) << "\">";
        for (const Overflow& o : s.overflows)
          h << "<div class=\"overflow\" style=\"left: " << Percent(o.left, s.width)
            << "; top: " << Percent(o.top, s.height) << "; width: " << Percent(o.right - o.left, s.width)
            << "; height: " << Percent(o.bottom - o.top, s.height) << "\" title=\""
            << Html(o.control + ": " + OneLine(o.text) + ", by " + std::to_string(o.pixels) + " px") << "\"></div>";
        h << "</div><figcaption>" << Html(s.page) << "</figcaption>";
        if (!s.overflows.empty()) {
          h << "<ul class=\"cut\">";
          for (const Overflow& o : s.overflows)
            h << "<li>" << Html(o.control) << ": \"" << Html(OneLine(o.text)) << "\", by " << o.pixels
              << " px</li>";
          h << "</ul>";
        }
        h << "</figure>";
      }
      h << "</td>";
    }
    h << "</tr>\n";
  }
  h << "</tbody>\n</table>\n</body>\n</html>\n";
  const std::string text = h.str();
  WriteFileAtomically((output / "index.html").string(), std::vector<uint8_t>(text.begin(), text.end()));
}

// The records of a preview's image: the product in the style asked for (-1: as
// the manifest says), and its registered version left out.  The walks install the
// product into one prefix one after the other, and with its version registered
// each walk after the first would find it installed and show the update's welcome
// page (or refuse a downgrade).  With `installed`, the script defines
// %INSTALLEDVERSION% as the setup program does when that version is installed.
void PreviewRecords(std::vector<ScriptRecord>& records, int style, const std::string& installed) {
  std::string key;
  bool perUser = false;
  for (ScriptRecord& r : records) {
    if (r.kind != script::kProductRecord) continue;
    const size_t at = ProductOptionsAt(r.data.data(), r.data.size());
    if (style >= 0 && at < r.data.size()) r.data[at] = (uint8_t)((r.data[at] & ~1) | style);
    const DecodedRecord d = DecodeRecord(script::kProductRecord, r.data.data(), r.data.size());
    const RecordText* name = FieldValue<RecordText>(d, "keyName");
    const uint64_t* options = FieldValue<uint64_t>(d, "options");
    key = name ? name->bytes : "";
    perUser = options && *options & script::kPerUser;
  }
  const auto registersVersion = [&](const ScriptRecord& r) {
    if (r.kind != script::kRegistryRecord || key.empty()) return false;
    const DecodedRecord d = DecodeRecord(script::kRegistryRecord, r.data.data(), r.data.size());
    const RecordText* line = FieldValue<RecordText>(d, "line");
    const std::optional<std::string> value = line ? RegistrationValueName(line->bytes, key, perUser) : std::nullopt;
    return value && SameValueName(*value, "DisplayVersion");
  };
  records.erase(std::remove_if(records.begin(), records.end(), registersVersion), records.end());
  if (installed.empty()) return;
  std::vector<uint8_t> data(kInstalledVersion, kInstalledVersion + sizeof kInstalledVersion);
  data.insert(data.end(), installed.begin(), installed.end());
  data.push_back(0);
  records.push_back({script::kVariableRecord, data});
}

struct TempFolder {
  explicit TempFolder(const char* name) : path(name) {}
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// The Wine prefix a preview runs in, made when it is missing; its processes,
// bound to the display that is about to go, are ended when the preview is done.
class Prefix {
 public:
  explicit Prefix(std::string path) : path_(std::move(path)) {}
  ~Prefix() {
    if (started_) RunProgram({HarnessPath("wine-prefix"), "stop"}, false);
  }
  std::string Start() {
    setenv("WINEPREFIX", path_.c_str(), 1);
    started_ = true;
    if (fs::exists(fs::path(path_) / "system.reg")) {
      // Its programs may still run on another display: they are ended first.
      for (const char* option : {"-k", "-w"})
        RunProgram({HarnessPath("in-wine-env"), "/usr/lib/wine/wineserver", option}, false);
      return "";
    }
    std::cerr << kTool << ": making a Wine prefix in " << path_ << " (a minute or so)\n";
    const Ran ran = RunProgram({HarnessPath("wine-prefix"), "start"}, true);
    return ran.status == 0 ? "" : ran.out.empty() ? "wine-prefix failed" : ran.out;
  }

 private:
  std::string path_;
  bool started_ = false;
};

}  // namespace

std::vector<std::string> DriverFields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t') {
      fields.emplace_back();
    } else if (line[i] != '\\' || i + 1 == line.size()) {
      fields.back() += line[i];
    } else {
      const char c = line[++i];
      fields.back() += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
  }
  return fields;
}

int Preview(const PreviewArgs& a, const ManifestContent& content, const ImagePacker& pack) {
  // What the image shows: its pages, languages and style, from the records.
  std::vector<int> pages, languages;
  std::set<int> textLanguages;
  int options = -1;
  std::string product = fs::path(a.manifest).filename().string(), version;
  for (const ScriptRecord& r : content.records) {
    const DecodedRecord d = DecodeRecord(r.kind, r.data.data(), r.data.size());
    if (const auto* on = FieldValue<std::vector<bool>>(d, "pages")) {
      pages.clear();
      for (int i = 0; i < (int)on->size(); ++i)
        if ((*on)[i]) pages.push_back(i);
    } else if (const auto* list = FieldValue<std::vector<uint64_t>>(d, "languages")) {
      languages.clear();
      for (uint64_t number : *list)
        if (std::find(languages.begin(), languages.end(), (int)number) == languages.end())
          languages.push_back((int)number);
    } else if (const uint64_t* language = r.kind == script::kTextRecord ? FieldValue<uint64_t>(d, "language") : nullptr) {
      textLanguages.insert((int)*language);
    } else if (const uint64_t* bits = FieldValue<uint64_t>(d, "options")) {
      options = (int)*bits;
      if (const RecordText* name = FieldValue<RecordText>(d, "displayName"))
        product = FromCodePage(name->bytes, content.codePage);
      const RecordText* own = FieldValue<RecordText>(d, "version");
      version = own ? own->bytes : "";
    }
  }
  if (pages.empty()) {
    std::cerr << kTool << ": " << a.manifest << ": the setup shows no page (the manifest switches none on)\n";
    return kPreviewFailed;
  }
  if (a.bothStyles && options < 0) {
    std::cerr << kTool << ": " << a.manifest << ": without a [product] the style cannot be chosen\n";
    return kPreviewFailed;
  }
  const bool x64 = options >= 0 && options & script::kSixtyFourBit;
  const char* wine = x64 ? kWine64 : kWine;
  // Without Wine's own fonts every page would be drawn and measured with fonts no
  // Windows system has.
  if (access(kWine, X_OK) != 0 || access(wine, X_OK) != 0 || access(kWineFonts, R_OK) != 0 || !OnPath("Xvfb")) {
    std::cerr << kTool << ": Wine, its fonts and a virtual display are needed to show the pages: install the packages "
              << "wine, wine32:i386" << (x64 ? ", wine64" : "") << ", fonts-wine and xvfb\n";
    return kPreviewFailed;
  }

  const fs::path output = fs::absolute(a.output);
  std::error_code ec;
  fs::create_directories(output, ec);
  if (ec) {
    std::cerr << kTool << ": " << a.output << ": cannot make the folder: " << ec.message() << "\n";
    return kPreviewFailed;
  }
  // The images, and the throw-away prefix, go into a folder of this run.
  char temp[] = "/tmp/talvorn-preview-XXXXXX";
  if (!mkdtemp(temp)) {
    std::cerr << kTool << ": cannot make a folder in /tmp\n";
    return kPreviewFailed;
  }
  const TempFolder images(temp);

  // The columns: each language of the image, in each style asked for.
  const std::vector<LanguagePack> packs = ReadLanguagePacks(LanguagePackFolder());
  std::vector<int> styles = {a.bothStyles ? (options & 1) : -1};
  if (a.bothStyles) styles.push_back(!(options & 1));
  std::vector<Column> columns;
  for (int style : styles)
    // Without a list the texts are those of the one language they are written
    // in, when they are of one.
    for (int language : !languages.empty()       ? languages
                        : textLanguages.size() == 1 ? std::vector<int>{*textLanguages.begin()}
                                                    : std::vector<int>{0}) {
      Column c;
      c.language = language;
      c.chosen = !languages.empty();
      c.style = style;
      const LanguagePack* p = language ? FindPack(packs, language) : nullptr;
      c.label = p ? p->names.front() : language ? "language " + std::to_string(language) : "pages";
      const auto cp = content.languageCodePages.find(language);
      c.codePage = cp != content.languageCodePages.end() ? cp->second : content.codePage;
      if (a.bothStyles) c.label += style ? " (compact)" : " (large)";
      c.folder = Slug(c.label);
      columns.push_back(c);
    }

  struct sigaction stop = {};
  stop.sa_handler = OnStop;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &stop, nullptr);
  VirtualDisplay display;
  const std::string displayName = display.Start();
  if (displayName.empty()) {
    std::cerr << kTool << ": the virtual display (Xvfb) did not start\n";
    return kPreviewFailed;
  }
  setenv("DISPLAY", displayName.c_str(), 1);
  setenv("WINEARCH", x64 ? "win64" : "win32", 1);
  setenv("WINE_TIMEOUT", "900", 0);
  Prefix prefix(a.prefix.empty() ? (images.path / "prefix").string() : fs::absolute(a.prefix).string());
  if (const std::string why = prefix.Start(); !why.empty()) {
    std::cerr << kTool << ": the Wine prefix could not be made: " << why;
    return kPreviewFailed;
  }

  // Each page by its name; with the welcome page, a second walk up to it shows it
  // as it is when a version of the product is installed, which names the image's
  // own version (a repair; an update names one like it).
  std::vector<std::string> names;
  for (int page : pages) names.push_back(kPageNames[page]);
  const size_t welcome = std::find(pages.begin(), pages.end(), script::kWelcomePageIndex) - pages.begin();
  const std::vector<int> updatePages(pages.begin(), pages.begin() + (welcome < pages.size() ? welcome + 1 : 0));
  std::vector<std::string> updateNames(updatePages.size());
  if (!updateNames.empty()) updateNames.back() = kUpdatePage;
  const std::string installed = version.empty() ? kStandInVersion : version;

  size_t overflowCount = 0;
  std::string failures;
  for (int style : styles) {
    if (stopRequested) break;
    const std::string image = (images.path / (style == 1 ? "setup-compact.exe" : "setup.exe")).string();
    const std::string update = (images.path / (style == 1 ? "update-compact.exe" : "update.exe")).string();
    const auto packed = [&](const std::string& path, const std::string& shown) {
      return pack(path, [&](std::vector<ScriptRecord>& r) { PreviewRecords(r, style, shown); });
    };
    if (!packed(image, "") || (!updatePages.empty() && !packed(update, installed))) return kPreviewFailed;
    for (Column& c : columns) {
      if (c.style != style || stopRequested) continue;
      std::cerr << kTool << ": " << c.label << "\n";
      const fs::path folder = output / c.folder;
      fs::remove_all(folder, ec);
      fs::create_directories(folder, ec);
      std::string why = ec ? "cannot make " + folder.string() + ": " + ec.message() + "\n"
                           : Walk(image, pages, names, output, c);
      if (why.empty() && !updatePages.empty()) {
        why = Walk(update, updatePages, updateNames, output, c);
        // Its picture follows the welcome page's.
        if (c.shots.size() == pages.size() + 1)
          std::rotate(c.shots.begin() + (std::ptrdiff_t)welcome + 1, c.shots.end() - 1, c.shots.end());
      }
      if (!why.empty()) failures += c.label + ": " + why;
      for (const Shot& s : c.shots)
        for (const Overflow& o : s.overflows) {
          std::cout << OverflowLine(c, s, o) << "\n";
          overflowCount++;
        }
    }
  }
  WriteContactSheet(output, product, columns, overflowCount);
  size_t pictures = 0, measured = 0;
  for (const Column& c : columns)
    for (const Shot& s : c.shots) {
      pictures += !s.file.empty();
      measured += s.measured;
    }
  std::cout << (output / "index.html").string() << ": " << pictures << " pages in " << columns.size()
            << (columns.size() == 1 ? " column" : " columns") << ", " << measured << " texts measured, "
            << overflowCount << (overflowCount == 1 ? " does" : " do") << " not fit\n";
  if (stopRequested) failures += "interrupted\n";
  if (!failures.empty()) {
    std::cerr << kTool << ": the walk through the pages failed:\n" << failures;
    return kPreviewFailed;
  }
  return overflowCount && !a.warnOnly ? kPreviewOverflow : kPreviewDone;
}

}  // namespace builder
