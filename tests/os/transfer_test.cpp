// The one transfer routine, in both of its forms: DosCopy's (read to the source's end, every step
// watched) and a helper's (nothing watched, stopping at the listed size), on one file system
// (copy_file_range) and from tmpfs to the test folder's (read and write).
#include "os/linux/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os_fixture.h"

namespace ostest {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr APIRET kFault = 29;  // ERROR_WRITE_FAULT, as an injected step would answer

// Records what the transfer asked, in order: L (the listing), R (read), W (wrote); fails where told.
class Recorder final : public zos::TransferWatch {
 public:
  APIRET listedRc = NO_ERROR;
  int failReadAt = 0;  // the n-th read step fails (0: none)
  int failWroteAt = 0;
  bool interrupted = false;
  std::string log;
  std::vector<std::uint64_t> done;

  APIRET Listed() override {
    log += 'L';
    return listedRc;
  }
  bool Interrupted() override { return interrupted; }
  APIRET Read() override {
    log += 'R';
    return ++reads_ == failReadAt ? kFault : NO_ERROR;
  }
  APIRET Wrote(std::uint64_t d) override {
    log += 'W';
    done.push_back(d);
    return static_cast<int>(done.size()) == failWroteAt ? kFault : NO_ERROR;
  }

 private:
  int reads_ = 0;
};

struct Form {
  const char* what;
  bool toEnd;
  std::size_t bufSize;
};
constexpr Form kForms[] = {{"DosCopy's", true, 1u << 20}, {"a helper's", false, 64 * 1024}};

class Transfer : public OsTest {
 protected:
  void SetUp() override {
    OsTest::SetUp();
    fs::create_directories(P("d"));
    places_.push_back("d");
    if (geteuid() == 0 && MountFs("t", "tmpfs", "size=64m")) places_.push_back("t");
  }
  // The source file in place (listed with its size and blocks now unless told otherwise).
  struct Run {
    APIRET rc = NO_ERROR;
    zos::TransferDone done;
    std::string copy;
  };
  Run Do(const std::string& place, const std::string& content, std::uint64_t listed, const Form& form,
         zos::TransferWatch& watch, bool clone = false) {
    const fs::path src = P(place + "/src");
    Write(src, content);
    struct stat st {};
    EXPECT_EQ(stat(src.c_str(), &st), 0);
    const int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(P("d/out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);
    zos::TransferPlan plan;
    plan.size = listed;
    plan.clone = clone;
    plan.toEnd = form.toEnd;
    plan.buf = &buf_;
    plan.bufSize = form.bufSize;
    Run r;
    r.rc = zos::Transfer(in, out, static_cast<std::uint64_t>(st.st_blocks), plan, watch, &r.done);
    close(in);
    close(out);
    r.copy = Read(P("d/out"));
    return r;
  }
  static std::string Bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    return s;
  }
  std::vector<std::string> places_;
  std::vector<char> buf_;
};

// What the data ends as, in both forms and both ways of moving it; the caller of a helper's form
// takes the copy only where it holds the whole listed size.
TEST_F(Transfer, CopiesTheListedDataAndTellsWhereTheSourceEnded) {
  struct Case {
    const char* what;
    std::size_t content;
    std::uint64_t listed;
    std::uint64_t copied;  // by both forms
  };
  const Case cases[] = {
      {"a small file", 5000, 5000, 5000},
      {"a file of several chunks", 2 * kMiB + 12345, 2 * kMiB + 12345, 2 * kMiB + 12345},
      {"an empty file", 0, 0, 0},
      {"a file listed empty that holds data, read to its end", 300, 0, 300},
      {"a source shorter by now than listed", 4000, 10000, 4000},
  };
  for (const std::string& place : places_)
    for (const Form& form : kForms)
      for (const Case& c : cases) {
        SCOPED_TRACE(place + ", " + form.what + ": " + c.what);
        const std::string content = Bytes(c.content);
        Recorder rec;
        const Run r = Do(place, content, c.listed, form, rec);
        EXPECT_EQ(r.rc, NO_ERROR);
        EXPECT_EQ(r.done.copied, c.copied);
        EXPECT_EQ(r.copy, content.substr(0, c.copied));
        // Progress only grows and ends at what was copied.
        for (std::size_t i = 1; i < rec.done.size(); ++i) EXPECT_LT(rec.done[i - 1], rec.done[i]);
        EXPECT_EQ(rec.done.empty() ? 0 : rec.done.back(), c.copied);
        // Before read (an empty or a read-and-write copy) the source is checked against its listing.
        const bool readsFirst = c.listed == 0 || place == "t";
        if (readsFirst) {
          EXPECT_EQ(rec.log.substr(0, 1), "L") << rec.log;
        }
        zos::TransferWatch none;
        const Run quiet = Do(place, content, c.listed, form, none);
        EXPECT_EQ(quiet.rc, NO_ERROR);
        EXPECT_EQ(quiet.copy, r.copy);
      }
}

// Every step's answer stops the transfer there with that code; a failed listing check stops it
// before anything is read.
TEST_F(Transfer, AWatchThatAnswersAFaultStopsItWithThatCode) {
  struct Case {
    const char* what;
    std::size_t content;
    APIRET listedRc;
    int failReadAt;
    int failWroteAt;
    bool interrupted;
    APIRET rc;
    std::size_t steps;  // W steps seen at most
  };
  const Case cases[] = {
      {"the second read", 3 * kMiB, NO_ERROR, 2, 0, false, kFault, 1},
      {"the first write", 3 * kMiB, NO_ERROR, 0, 1, false, kFault, 1},
      {"an interruption", 3 * kMiB, NO_ERROR, 0, 0, true, ERROR_INTERRUPT, 0},
      {"an empty source that is not the listed file", 0, ERROR_FILE_NOT_FOUND, 0, 0, false,
       ERROR_FILE_NOT_FOUND, 0},
  };
  for (const std::string& place : places_)
    for (const Case& c : cases) {
      SCOPED_TRACE(place + ": " + c.what);
      Recorder rec;
      rec.listedRc = c.listedRc;
      rec.failReadAt = c.failReadAt;
      rec.failWroteAt = c.failWroteAt;
      rec.interrupted = c.interrupted;
      const Run r = Do(place, Bytes(c.content), c.content, kForms[0], rec);
      EXPECT_EQ(r.rc, c.rc);
      EXPECT_LE(rec.done.size(), c.steps) << rec.log;
      EXPECT_LT(r.copy.size(), std::max<std::size_t>(c.content, 1));
    }
  // A source whose listing shows holes is checked before its extents are read.
  const fs::path src = P("d/src");
  for (const APIRET listed : {NO_ERROR, ERROR_FILE_NOT_FOUND}) {
    SCOPED_TRACE(listed);
    Recorder rec;
    rec.listedRc = listed;
    const int fd = open(src.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(4 * kMiB)), 0);
    ASSERT_EQ(pwrite(fd, "data", 4, static_cast<off_t>(2 * kMiB)), 4);
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    const int out = open(P("d/out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    zos::TransferPlan plan;
    plan.size = 4 * kMiB;
    plan.buf = &buf_;
    plan.bufSize = kForms[0].bufSize;
    zos::TransferDone done;
    EXPECT_EQ(zos::Transfer(fd, out, static_cast<std::uint64_t>(st.st_blocks), plan, rec, &done), listed);
    EXPECT_EQ(rec.log.substr(0, 1), "L");
    struct stat ost {};
    ASSERT_EQ(fstat(out, &ost), 0);
    if (listed == NO_ERROR) {
      EXPECT_EQ(ost.st_size, static_cast<off_t>(4 * kMiB));
      EXPECT_LT(ost.st_blocks * 512, 1 * static_cast<off_t>(kMiB)) << "the holes stay holes";
      EXPECT_EQ(Read(P("d/out")), Read(src));
    } else {
      EXPECT_EQ(ost.st_size, 0) << "nothing is written before the check";
    }
    close(fd);
    close(out);
  }
}

// A reflink asked for: made, with no step to watch, or refused and said so, with the source
// checked before it is read another way.
TEST_F(Transfer, AReflinkIsMadeOrItsRefusalToldAndTheSourceChecked) {
  for (const std::string& place : places_) {
    SCOPED_TRACE(place);
    const std::string content = Bytes(100000);
    Recorder rec;
    const Run r = Do(place, content, content.size(), kForms[1], rec, true);
    EXPECT_EQ(r.rc, NO_ERROR);
    EXPECT_EQ(r.copy, content);
    EXPECT_EQ(r.done.copied, content.size());
    if (rec.log.empty()) {
      EXPECT_FALSE(r.done.cloneRefused);
    } else {
      EXPECT_EQ(rec.log.substr(0, 1), "L");
      if (place == "t") {
        EXPECT_TRUE(r.done.cloneRefused) << "tmpfs to another file system makes no reflink";
      }
    }
  }
}

}  // namespace
}  // namespace ostest
