// The stream copy that follows a sharing violation, against an in-memory platform: writes that
// take only part of a block, a source that shrank since it was listed, and failures at every step
// leaving the old destination in place and no temporary file behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cfg/settings.h"
#include "copy/copy.h"
#include "msg/counters.h"
#include "os/os_api.h"

namespace {

class FakeFilesOs : public PassThroughOs {
 public:
  FakeFilesOs() : PassThroughOs(LinuxOs()) {}

  std::map<std::string, std::string> files;  // by the name the program uses
  std::map<std::string, std::uint32_t> attrs;
  std::uint32_t maxWrite = 0xFFFFFFFFu;  // bytes one DosWrite takes at most
  std::map<std::string, APIRET> fails;   // "DosRead", "DosWrite", ... -> code
  std::vector<std::string> calls;

  APIRET DosQueryPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t) override {
    calls.push_back(std::string("query ") + path);
    if (auto f = fails.find(std::string("DosQueryPathInfo ") + path); f != fails.end()) return f->second;
    auto it = files.find(path);
    if (it == files.end()) return ERROR_FILE_NOT_FOUND;
    if (level == FIL_QUERYEASIZEL) {
      auto* st = static_cast<FILESTATUS4L*>(buf);
      *st = FILESTATUS4L{};
      st->cbFile = static_cast<std::int64_t>(it->second.size());
      st->attrFile = attrs[path];
      st->cbList = 4;
    } else {
      auto* st = static_cast<FILESTATUS3L*>(buf);
      *st = FILESTATUS3L{};
      st->cbFile = static_cast<std::int64_t>(it->second.size());
      st->attrFile = attrs[path];
      st->fdateLastWrite.year = 40;
    }
    return NO_ERROR;
  }
  APIRET DosSetPathInfo(const char* path, std::uint32_t, void* buf, std::uint32_t, std::uint32_t) override {
    calls.push_back(std::string("set ") + path);
    attrs[path] = static_cast<FILESTATUS3L*>(buf)->attrFile;
    return NO_ERROR;
  }
  APIRET DosCopy(const char* src, const char*, std::uint32_t) override {
    calls.push_back(std::string("copy ") + src);
    return ERROR_SHARING_VIOLATION;
  }
  APIRET DosOpenL(const char* name, HFILE* phf, std::uint32_t* action, std::int64_t, std::uint32_t,
                  std::uint32_t flags, std::uint32_t mode, EAOP2*) override {
    calls.push_back(std::string("open ") + name);
    if (auto f = fails.find(std::string("DosOpenL ") + name); f != fails.end()) return f->second;
    const bool write = (mode & OPEN_ACCESS_WRITEONLY) != 0;
    if (!write && files.find(name) == files.end()) return ERROR_FILE_NOT_FOUND;
    if (write) {
      EXPECT_EQ(flags, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS);
      files[name].clear();
      attrs[name] = FILE_NORMAL;
    }
    handles.push_back(Handle{name, 0, write, true});
    *phf = static_cast<HFILE>(handles.size() + 100);
    *action = FILE_CREATED;
    return NO_ERROR;
  }
  APIRET DosRead(HFILE hf, void* buf, std::uint32_t cb, std::uint32_t* got) override {
    Handle& h = At(hf);
    if (auto f = fails.find("DosRead"); f != fails.end()) return f->second;
    const std::string& data = shrunk.empty() ? files[h.name] : shrunk;
    const std::size_t n = std::min<std::size_t>(cb, data.size() - std::min(data.size(), h.pos));
    std::memcpy(buf, data.data() + h.pos, n);
    h.pos += n;
    *got = static_cast<std::uint32_t>(n);
    return NO_ERROR;
  }
  APIRET DosWrite(HFILE hf, const void* buf, std::uint32_t cb, std::uint32_t* put) override {
    if (hf == HFILE_STDOUT) return PassThroughOs::DosWrite(hf, buf, cb, put);
    Handle& h = At(hf);
    EXPECT_TRUE(h.write);
    if (auto f = fails.find("DosWrite"); f != fails.end() && files[h.name].size() >= 4096) return f->second;
    const std::uint32_t n = std::min(cb, maxWrite);
    files[h.name].append(static_cast<const char*>(buf), n);
    *put = n;
    return NO_ERROR;
  }
  APIRET DosClose(HFILE hf) override {
    Handle& h = At(hf);
    EXPECT_TRUE(h.open) << "closed twice";
    h.open = false;
    return NO_ERROR;
  }
  APIRET DosSetFileInfo(HFILE hf, std::uint32_t, void* buf, std::uint32_t) override {
    calls.push_back("setinfo " + At(hf).name);
    if (auto f = fails.find("DosSetFileInfo"); f != fails.end()) return f->second;
    attrs[At(hf).name] = static_cast<FILESTATUS3L*>(buf)->attrFile;
    return NO_ERROR;
  }
  APIRET DosMove(const char* from, const char* to) override {
    calls.push_back(std::string("move ") + from + " " + to);
    if (auto f = fails.find("DosMove"); f != fails.end()) return f->second;
    files[to] = files[from];
    attrs[to] = attrs[from];
    files.erase(from);
    return NO_ERROR;
  }
  APIRET DosDelete(const char* name) override {
    calls.push_back(std::string("delete ") + name);
    if (attrs[name] & FILE_READONLY) return ERROR_ACCESS_DENIED;
    files.erase(name);
    return NO_ERROR;
  }

  bool AllClosed() const {
    for (const Handle& h : handles) {
      if (h.open) return false;
    }
    return true;
  }
  std::string shrunk;  // when set: what reads deliver in place of the file

 private:
  struct Handle {
    std::string name;
    std::size_t pos;
    bool write;
    bool open;
  };
  Handle& At(HFILE hf) { return handles.at(hf - 101); }
  std::vector<Handle> handles;
};

class StreamCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetOs(&os_);
    gRunSettings.ScrLvl = 0;
    gRunSettings.LogLvl = 0;
    gRunSettings.ScanOnly = false;
    gRunSettings.CopyAll = false;
    gPassSettings.SrcDir.Set("S:\\data");
    gPassSettings.DstDir.Set("D:\\bak");
    gPassSettings.EaOn = false;
    gPassSettings.CmpAttrMask = 0x27;
    gPassSettings.UseArchive = true;
    gPassSettings.CmpFileEA = false;
    copied_ = gPassCounters[Counter::FilesCopy];
    failed_ = gPassCounters[Counter::FailFiles];
  }
  void TearDown() override { SetOs(previous_); }

  void Process(const std::string& content) {
    os_.files["big.bin"] = content;
    os_.attrs["big.bin"] = FILE_ARCHIVED | FILE_READONLY;
    FileRecord rec;
    std::strcpy(rec.Name, "big.bin");
    rec.NameLen = 7;
    rec.Size = content.size();
    rec.Attr = FILE_ARCHIVED | FILE_READONLY;
    ProcessFile(rec);
  }
  std::uint32_t Copied() const { return gPassCounters[Counter::FilesCopy] - copied_; }
  std::uint32_t Failed() const { return gPassCounters[Counter::FailFiles] - failed_; }

  FakeFilesOs os_;
  OsApi* previous_ = nullptr;
  std::uint32_t copied_ = 0;
  std::uint32_t failed_ = 0;
};

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

constexpr char kDst[] = "D:\\bak\\big.bin";
constexpr char kTmp[] = "D:\\bak\\~zmrcopy.tmp";

TEST_F(StreamCopyTest, ShortWritesAreTakenUpAgainAndTheCopyReplacesTheOldOneWhole) {
  const std::string data = Pattern(3 * 1048576 + 12345);
  os_.files[kDst] = "old backup";
  os_.maxWrite = 300000;  // never a whole block
  Process(data);
  EXPECT_EQ(Copied(), 1u);
  EXPECT_EQ(Failed(), 0u);
  ASSERT_EQ(os_.files.count(kDst), 1u);
  EXPECT_TRUE(os_.files[kDst] == data) << "size " << os_.files[kDst].size() << " of " << data.size();
  EXPECT_EQ(os_.files.count(kTmp), 0u);
  EXPECT_EQ(os_.attrs[kDst], FILE_ARCHIVED | FILE_READONLY) << "attributes of the source";
  EXPECT_TRUE(os_.AllClosed());
  // The stamps are set on the open file, before it takes the destination's place.
  std::vector<std::string> tail(os_.calls.end() - 2, os_.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"setinfo D:\\bak\\~zmrcopy.tmp",
                                            "move D:\\bak\\~zmrcopy.tmp D:\\bak\\big.bin"}));
  // The source of a stream copy keeps its archive attribute, even with UseArchive.
  EXPECT_EQ(os_.attrs["big.bin"], FILE_ARCHIVED | FILE_READONLY);
}

TEST_F(StreamCopyTest, ASourceThatShrankGivesACopyOfItsNewLength) {
  os_.shrunk = Pattern(5000);
  Process(Pattern(9000));
  EXPECT_EQ(Copied(), 1u);
  EXPECT_EQ(os_.files[kDst], Pattern(5000));
}

TEST_F(StreamCopyTest, AFailureAtAnyStepLeavesTheOldDestinationAndNoTemporaryFile) {
  const std::vector<std::pair<std::string, APIRET>> steps = {
      {"DosOpenL big.bin", ERROR_ACCESS_DENIED},
      {"DosOpenL D:\\bak\\~zmrcopy.tmp", ERROR_DISK_FULL},
      {"DosRead", ERROR_READ_FAULT},
      {"DosWrite", ERROR_DISK_FULL},
      {"DosQueryPathInfo big.bin", ERROR_ACCESS_DENIED},
      {"DosSetFileInfo", ERROR_ACCESS_DENIED},
      {"DosMove", ERROR_ACCESS_DENIED},
  };
  for (const auto& [step, rc] : steps) {
    SCOPED_TRACE(step);
    const std::uint32_t failedBefore = Failed();
    const std::uint32_t copiedBefore = Copied();
    os_.files.clear();
    os_.attrs.clear();
    os_.fails.clear();
    os_.files[kDst] = "old backup";
    os_.fails[step] = rc;
    os_.maxWrite = 4096;  // a write failure comes half-way
    Process(Pattern(70000));
    EXPECT_EQ(Failed() - failedBefore, 1u);
    EXPECT_EQ(Copied() - copiedBefore, 0u);
    EXPECT_EQ(os_.files[kDst], "old backup");
    EXPECT_EQ(os_.files.count(kTmp), 0u) << "temporary file left";
    EXPECT_TRUE(os_.AllClosed());
  }
}

TEST_F(StreamCopyTest, AFileWithTheTemporaryNameUsesAnother) {
  os_.files["~zmrcopy.tmp"] = "x";
  FileRecord rec;
  std::strcpy(rec.Name, "~zmrcopy.tmp");
  rec.NameLen = 12;
  rec.Size = 1;
  ProcessFile(rec);
  EXPECT_EQ(os_.files["D:\\bak\\~zmrcopy.tmp"], "x");
  EXPECT_EQ(os_.files.count("D:\\bak\\~zmrcop2.tmp"), 0u);
}

}  // namespace
