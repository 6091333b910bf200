// Names of one source file kept as names of one destination file (HardLinks).
#include "copy/links.h"

#include <cstddef>
#include <string>
#include <unordered_map>

#include "msg/msg.h"
#include "records/counters.h"
#include "records/settings.h"

namespace {

// A source file of several names whose first name is done: its destination, by name and by
// identity, and the number of its names still to come. Forgotten when the last one is met.
struct LinkGroup {
  std::string firstDst;
  PATHID dstId{};
  std::uint32_t left = 0;
};

struct IdHash {
  std::size_t operator()(const PATHID& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.ino * 0x9E3779B97F4A7C15ull ^ id.dev);
  }
};

// Made at the first file of several names, emptied at every pass's start and end.
std::unordered_map<PATHID, LinkGroup, IdHash> gLinkGroups;

// The identity of an entry, or false when it cannot be asked.
bool QueryId(const char* path, FILEID* id) {
  return DosQueryPathInfo(path, FIL_QUERYFILEID, id, sizeof *id) == NO_ERROR;
}

// The destination name made a name of the group's file. false: it is to be copied instead (the
// file system cannot give it one more name there; said in a warning).
bool MakeLink(const LinkGroup& g, const FileRecord& rec, const char* dstPath) {
  const PassSettings& ps = gPassSettings;
  const APIRET rc = DosLinkFile(g.firstDst.c_str(), dstPath);
  if (rc == NO_ERROR) {
    Count(Counter::FilesCopy);
    if (MsgWanted(7)) {
      WriteMsg(7, 'd', 0,
               FormatMsg("  + link '%s%s%s' -> '%s'", ps.SrcDir.c_str(), ps.SrcDir.Sep(), rec.Name,
                         g.firstDst.c_str()),
               nullptr);
    }
    return true;
  }
  SysErrText(rc);
  if (rc == ERROR_NOT_SAME_DEVICE || rc == ERROR_CANNOT_MAKE) {
    WriteMsg(2, 'w', 0,
             FormatMsg("destination file '%s' can't be linked to '%s', copied. DosLinkFile:", dstPath,
                       g.firstDst.c_str()),
             ErrText);
    return false;
  }
  Count(Counter::FailFiles);
  WriteMsg(2, 'e', 0, FormatMsg("'%s' -> '%s' error. DosLinkFile:", rec.Name, dstPath), ErrText);
  return true;
}

// A later name: found a name of the group's file already, or made one. false: to be copied.
bool LinkLater(const LinkGroup& g, const FileRecord& rec, const char* dstPath, bool exists,
               const FILESTATUS4L& dst4) {
  if (exists) {
    // A directory in the file's place is left to the copy, which refuses it as for any file.
    if ((dst4.attrFile & FILE_DIRECTORY) != 0) return false;
    if (FILEID id{}; (dst4.attrFile & FILE_LINK) == 0 && QueryId(dstPath, &id) && id.id == g.dstId) {
      if (MsgWanted(9)) WriteMsg(9, 'd', 0, FormatMsg("  * same dst file '%s'", dstPath), nullptr);
      return true;
    }
    if ((dst4.attrFile & ~(FILE_ARCHIVED | FILE_LINK)) != 0 && !ResetDst(dstPath)) return true;
  }
  return MakeLink(g, rec, dstPath);
}

}  // namespace

void ForgetLinks() { gLinkGroups = {}; }

bool LaterName(const FileRecord& rec, const char* local, const char* dstPath, bool exists,
               const FILESTATUS4L& dst4, LinkLook* look) {
  FILEID src{};
  // A file whose identity cannot be asked goes on as a file of one name.
  if (!QueryId(local, &src) || src.cLinks < 2) return false;
  const auto it = gLinkGroups.find(src.id);
  if (it == gLinkGroups.end()) {
    look->first = true;
    look->src = src;
    return false;
  }
  const bool done = LinkLater(it->second, rec, dstPath, exists, dst4);
  if (--it->second.left == 0) gLinkGroups.erase(it);
  return done;
}

void RememberFirst(const LinkLook& look, const char* dstPath) {
  FILEID dst{};
  if (!look.first || !QueryId(dstPath, &dst)) return;
  gLinkGroups[look.src.id] = LinkGroup{dstPath, dst.id, look.src.cLinks - 1};
}
