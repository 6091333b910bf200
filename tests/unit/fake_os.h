// The platform of the unit tests: an OsApi that keeps drives, directories, files, attributes,
// stamps, EAs, listings and handles in memory. Failures are data (a table of faults), every call
// is noted, and an operation or level it does not model fails the test and answers an error, so
// that nothing a unit test runs can reach the disk. UnitTest installs it and resets every single
// instance of the program before each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfg/cfg.h"
#include "msg/msg.h"
#include "os/os_api.h"
#include "records/counters.h"
#include "records/settings.h"
#include "records/state.h"

namespace testos {

struct Ea {
  std::uint8_t flags = 0;
  std::string name;
  std::string value;  // empty in a written list: delete
  bool operator==(const Ea&) const = default;
};
using EaList = std::vector<Ea>;

// "[A=1 B!=22 X=<del>]": flags shown as "!".
std::string Show(const EaList& list);

// One injected failure: the call of op whose path (as the fake names it, see Key; the handle's or
// the search's path for operations on those) is path, or any path when path is empty. The first
// skip matching calls pass; then the next times calls fail with rc.
struct Fault {
  std::string op;
  std::string path;
  APIRET rc = NO_ERROR;
  std::uint32_t skip = 0;
  std::uint32_t times = 0xFFFFFFFFu;
};

class MemOs : public OsApi {
 public:
  struct Entry {
    bool dir = false;
    std::string data;
    std::uint32_t attr = FILE_NORMAL;
    FDATE date{1, 1, 40};
    FTIME time{0, 0, 12};
    // The host's last-write seconds beside date and time, as the real layer gives them; a store
    // without them (hostSec unset) leaves the comparison to date and time.
    std::optional<std::int64_t> hostSec;
    EaList eas;
  };

  MemOs();

  // What the test sets up and looks at. Names are taken as the program gives them and kept under
  // the full path they resolve to (Key): "D:\dir\name", uppercase drive, no trailing backslash.
  std::map<std::string, Entry> entries;
  std::vector<Fault> faults;
  std::vector<std::string> calls;                        // "DosOp path" for every call, in order
  std::vector<std::pair<std::string, EaList>> eaWrites;  // every EA list written, tried or not
  std::string screen;                                    // what went to standard output
  std::map<std::uint32_t, std::string> texts;            // message number -> system text
  std::uint32_t lastMsgCb = 0;
  std::string lastMsgFile;
  std::uint32_t maxWrite = 0xFFFFFFFFu;  // the most bytes one DosWrite takes
  bool ownRename = true;                 // false: DosMove is the layer's copy and removal
  std::function<void()> beforeRead;      // run once, before the next DosRead of a file

  std::string Key(std::string_view name) const;
  Entry& AddFile(std::string_view name, std::string_view data, std::uint32_t attr = FILE_NORMAL);
  Entry& AddDir(std::string_view name, std::uint32_t attr = FILE_NORMAL);
  Entry* Find(std::string_view name);
  bool Exists(std::string_view name) { return Find(name) != nullptr; }
  std::string& Data(std::string_view name);
  bool AllClosed() const;
  void Fail(std::string op, std::string path, APIRET rc, std::uint32_t skip = 0) {
    faults.push_back(Fault{std::move(op), path.empty() ? path : Key(path), rc, skip});
  }
  std::size_t Calls(std::string_view op) const;

#define ZMR_OS_DECLARE(name, params, args, subject) APIRET name params override;
  ZMR_OS_OPERATIONS(ZMR_OS_DECLARE)
#undef ZMR_OS_DECLARE
  // A unit test has no process to end: the exit fails the test and stops the test program.
  [[noreturn]] void DosExit(int status) override;

 private:
  struct Handle {
    std::string key;
    std::size_t pos = 0;
    bool write = false;
    bool open = true;
  };
  struct Listing {
    std::vector<std::string> names;  // full keys, in byte order
    std::size_t next = 0;
  };

  // Notes the call and answers the fault it meets (0: none).
  APIRET Enter(std::string_view op, const std::string& key);
  // Fails the test: the program asked for something this fake does not keep.
  APIRET Unmodelled(std::string_view what);
  Handle* OpenHandle(HFILE hf);
  std::string Parent(const std::string& key) const;
  APIRET ParentOk(const std::string& key);
  std::vector<std::string> Children(const std::string& dir) const;
  void Fill(Listing& l, std::uint32_t attr, void* buf, std::uint32_t cb, std::uint32_t* pcount);

  std::uint32_t defaultDrive_ = 3;
  std::map<std::uint32_t, std::string> cur_;  // drive -> its current directory's key
  std::map<HFILE, Handle> handles_;
  HFILE nextHandle_ = 100;
  std::map<HDIR, Listing> listings_;
  std::map<HDIR, std::uint32_t> listingAttr_;
  HDIR nextDir_ = 10;
};

// Installs a fresh MemOs and puts every single instance of the program back to its start.
class UnitTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  MemOs os_;

 private:
  OsApi* previous_ = nullptr;
};

// The fixture of the message and value routines: screen on at level 9, a configuration line set.
class FakeOsTest : public UnitTest {
 protected:
  void SetUp() override;
};

}  // namespace testos
