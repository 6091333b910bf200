// A source drive S: and a destination drive D: below the test's folder, a configuration of one
// pass from S:\ (or a folder of it) into D:\bak, and what a run says about the files: its action
// and error lines, its statistics, and the attributes as an outside observer reads them.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "expect.h"
#include "harness.h"

namespace e2e {

class BackupTest : public Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    src_ = MapDrive('S', "src");
    dst_ = MapDrive('D', "dst");
  }

  // One pass S:\ -> D:\bak with the pass lines given; screen at level 9, no log.
  RunResult Backup(const std::string& passLines = "", const std::vector<std::string>& args = {},
                   const std::string& globalLines = "") {
    const std::string cfg =
        "ScrLvl 9\nLogLvl 0\nSupEA yes\n" + globalLines + "PathSrc S:\\\n" + passLines + "PathDst D:\\bak\n";
    return RunCfg(cfg, args);
  }

  // Host paths of the source, of drive D: and of the backup.
 public:
  fs::path Src(const std::string& rel = "") const { return rel.empty() ? src_ : src_ / rel; }
  fs::path D(const std::string& rel) const { return dst_ / rel; }
  fs::path Bak(const std::string& rel = "") const { return rel.empty() ? dst_ / "bak" : dst_ / "bak" / rel; }

 protected:
  // An empty backup folder (the drive's own folder stays: a drive exists when it does).
  void EmptyBak() const {
    fs::remove_all(Bak());
    fs::create_directories(Bak());
  }
  // A file with content and a fixed modification time.
  static void File(const fs::path& p, const std::string& content, std::int64_t mtime = kStamp) {
    Write(p, content);
    SetMtime(p, mtime);
  }

  // The attribute word as stored for the hidden, system and archive bits (a bare hex string,
  // the form a file gets when it has none); read-only is the missing write permission.
  static void SetDosAttr(const fs::path& p, unsigned attr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", attr & ~1u);
    SetXattr(p, "user.DOSATTRIB", std::string(text) + std::string(1, '\0'));
    if ((attr & 1u) != 0) MakeReadOnly(p);
  }
  static void MakeReadOnly(const fs::path& p) {
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  static bool ReadOnly(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
  }
  // The archive attribute: a file without a stored attribute word is archived.
  static bool Archived(const fs::path& p) {
    const std::string v = GetXattr(p, "user.DOSATTRIB");
    if (v.empty()) return true;
    return (std::strtoul(v.c_str(), nullptr, 16) & 0x20u) != 0;
  }

  // The action and failure lines of a run ("Debug: ..." and "Error: ..."), one per line without
  // the closing blank; the system text after a failed call's name is cut off. The walk's path
  // lines and the pass header's attribute line are left out.
  static std::string Actions(const std::string& screen) {
    static const std::regex kCall(R"(^((Error|Debug): .*(Dos\w+|DosFindFirst/Next):) .*$)");
    std::istringstream in(screen);
    std::string line;
    std::string out;
    while (std::getline(in, line)) {
      if (line.rfind("Debug: ", 0) != 0 && line.rfind("Error: ", 0) != 0) continue;
      if (line.rfind("Debug: CmpAttrMask:", 0) == 0 || line.rfind("Debug: src path", 0) == 0 ||
          line.rfind("Debug: dst path", 0) == 0) {
        continue;
      }
      line = std::regex_replace(line, kCall, "$1");
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
    return out;
  }
  // The texts of the pass's three statistics lines, one per line without the closing blank.
  static std::string StatLines(const std::string& screen) {
    std::istringstream in(screen);
    std::string line;
    std::string out;
    while (std::getline(in, line)) {
      if (line.rfind("Stat : ", 0) != 0) continue;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line.substr(7) + "\n";
    }
    return out;
  }
  // The same texts as the counts give them.
  static std::string StatsOf(const Counts& c) {
    std::string out;
    for (const std::string& text : StatTexts(c)) out.append(text).append("\n");
    return out;
  }

  // The source and the backup as an outside observer sees them.
  std::string Mirror() const { return DiffTrees(ReadTree(src_), ReadTree(Bak())); }

  static constexpr std::int64_t kStamp = 1700000000;  // an even second

  fs::path src_;
  fs::path dst_;
};

}  // namespace e2e
