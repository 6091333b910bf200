// Case mapping, system texts, file-system names, handle limits, clock, program path and the end by a signal.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "os_fixture.h"

namespace ostest {
namespace {

// Checks the calls that serve the process and not single files: case mapping, message texts, drive
// and file-system names, handle limits, time, the program's own path and the end by a signal.
// Their input is largely state of the whole process, such as environment variables, the time zone
// and resource limits. Tests that change the locale or the drive list call ResetOsForTests before
// the next Dos call, so that the new values are taken up. The signal test does its work in a
// forked child, because that process has to die.
class Services : public OsTest {};

// The mapping works in place and cannot change the length, so a character whose upper case needs
// another number of bytes has to stay as it is.
TEST_F(Services, MapCase) {
  struct Case {
    const char* locale;  // LC_ALL
    std::string in;
    std::string out;
  } cases[] = {
      {"C", "abc-XYZ_09.z", "ABC-XYZ_09.Z"},
      {"C", "\xc3\xa4\xc3\xb6", "\xc3\xa4\xc3\xb6"},          // no UTF-8: only ASCII
      {"C.UTF-8", "\xc3\xa4\xc3\xb6x", "\xc3\x84\xc3\x96X"},  // ä ö -> Ä Ö
      {"en_US.utf8", "\xd0\xb6", "\xd0\x96"},                 // ж -> Ж
      {"C.UTF-8", "\xc3\x9f", "\xc3\x9f"},                    // ß has no upper case of its length
      {"C.UTF-8", "\xc4\xb1", "\xc4\xb1"},                    // dotless ı -> I would shrink
      {"C.UTF-8", "\xe2\x85\xb0", "\xe2\x85\xa0"},            // small roman numeral one, 3 bytes
      {"C.UTF-8", "a\xff\xc3z", "A\xff\xc3Z"},                // broken sequences stay
  };
  for (const Case& c : cases) {
    setenv("LC_ALL", c.locale, 1);
    // Has to follow the change of LC_ALL, so that the locale is worked out afresh for each row.
    ResetOsForTests();
    std::string buf = c.in;
    COUNTRYCODE cc{0, 0};
    ASSERT_EQ(DosMapCase(static_cast<std::uint32_t>(buf.size()), &cc, buf.data()), NO_ERROR);
    EXPECT_EQ(buf, c.out) << c.locale << " " << c.in;
  }
  // Only the bytes given are touched.
  char part[] = "abcd";
  COUNTRYCODE cc{0, 0};
  // The length decides where mapping ends, not the NUL: with 2, "abcd" becomes "ABcd".
  ASSERT_EQ(DosMapCase(2, &cc, part), NO_ERROR);
  EXPECT_STREQ(part, "ABcd");
  unsetenv("LC_ALL");
}

TEST_F(Services, Messages) {
  struct Case {
    APIRET code;
    APIRET rc;
    const char* text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, NO_ERROR, "SYS0002: The system cannot find the file specified."},
      {ERROR_ACCESS_DENIED, NO_ERROR, "SYS0005: Access is denied."},
      {ERROR_SHARING_VIOLATION, NO_ERROR,
       "SYS0032: The process cannot access the file because it is being used by another process."},
      {ERROR_DISK_FULL, NO_ERROR, "SYS0112: There is not enough space on the disk."},
      {ERROR_EAS_NOT_SUPPORTED, NO_ERROR, "SYS0282: The file system does not support extended attributes."},
      {9999, ERROR_MR_MID_NOT_FOUND, nullptr},
      {0, ERROR_MR_MID_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    char buf[2048];
    std::uint32_t len = 0;
    // The text is compared by the returned length and not up to a NUL. Rows without a text check
    // the return code alone.
    EXPECT_EQ(DosGetMessage(nullptr, 0, buf, 2047, c.code, "OSO001.MSG", &len), c.rc) << c.code;
    if (c.text != nullptr) {
      EXPECT_EQ(std::string(buf, len), c.text);
    }
  }
  // A short buffer gets the start of the text.
  char small[8];
  std::uint32_t len = 0;
  // All 8 bytes go to the text "SYS0005:", with no room for a NUL, and the cut is still reported
  // as success.
  ASSERT_EQ(DosGetMessage(nullptr, 0, small, sizeof small, 5, "OSO001.MSG", &len), NO_ERROR);
  EXPECT_EQ(std::string(small, len), "SYS0005:");
}

TEST_F(Services, FileSystemNames) {
  Map({{'D', "d"}, {'E', "e"}});
  // The list names E: in lower case, and both "E:" and "e:" have to find it. D: is not listed and
  // falls back to the host's type.
  setenv("ZMR_FSNAMES", "e=TVFS;x=NFS", 1);
  struct Case {
    const char* device;
    APIRET rc;
    const char* name;  // nullptr: the host's own type, whatever it is
  } cases[] = {
      {"E:", NO_ERROR, "TVFS"},
      {"e:", NO_ERROR, "TVFS"},
      {"D:", NO_ERROR, nullptr},
      {"Q:", ERROR_INVALID_DRIVE, nullptr},
      {"D", ERROR_INVALID_DRIVE, nullptr},
      {"D:\\", ERROR_INVALID_DRIVE, nullptr},
  };
  for (const Case& c : cases) {
    FSQBUFFER2 buf{};
    // Set anew for every row, since the call takes the size by pointer and could change it.
    std::uint32_t cb = sizeof buf;
    EXPECT_EQ(DosQueryFSAttach(c.device, 0, FSAIL_QUERYNAME, &buf, &cb), c.rc) << c.device;
    if (c.rc != NO_ERROR) continue;
    // Clearing bit 0x20 turns a lower-case ASCII letter into its capital, so "e:" is expected back
    // as "E:".
    EXPECT_EQ(std::string(buf.szName()), std::string(1, static_cast<char>(c.device[0] & ~0x20)) + ":");
    std::string name = buf.szFSDName();
    EXPECT_EQ(name.size(), buf.cbFSDName);
    if (c.name != nullptr) {
      EXPECT_EQ(name, c.name);
    } else {
      EXPECT_FALSE(name.empty());
      // The host's type differs from machine to machine, so only its form is checked: capital
      // letters and digits.
      for (char ch : name) EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) << name;
    }
  }
  if (MountNoXattrFs("ram")) {
    Map({{'R', "ram"}});
    // Without the variable the name has to come from the mounted file system itself.
    unsetenv("ZMR_FSNAMES");
    FSQBUFFER2 buf{};
    std::uint32_t cb = sizeof buf;
    ASSERT_EQ(DosQueryFSAttach("R:", 0, FSAIL_QUERYNAME, &buf, &cb), NO_ERROR);
    EXPECT_STREQ(buf.szFSDName(), "RAMFS");
  }
}

TEST_F(Services, HandleLimits) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // A change of 0 leaves the limit alone and just reads it back, which the test uses as its query.
  std::int32_t req = 0;
  std::uint32_t cur = 0;
  ASSERT_EQ(DosSetRelMaxFH(&req, &cur), NO_ERROR);
  // The host's limit may be wider than 32 bits, or unlimited; the call then reports the largest
  // 32-bit value.
  EXPECT_EQ(cur, saved.rlim_cur > 0xFFFFFFFFu ? 0xFFFFFFFFu : saved.rlim_cur);
  // Going down by 300 leaves room for the later rise by 100: from 1024 to 724 and then to 824. A
  // limit of 400 or less is kept, and the rise may then stop at the hard limit.
  std::uint32_t want = cur > 400 ? cur - 300 : cur;
  ASSERT_EQ(DosSetMaxFH(want), NO_ERROR);
  ASSERT_EQ(DosSetRelMaxFH(&req, &cur), NO_ERROR);
  EXPECT_EQ(cur, want);
  req = 100;
  ASSERT_EQ(DosSetRelMaxFH(&req, &cur), NO_ERROR);
  EXPECT_EQ(cur, std::min<rlim_t>(want + 100, saved.rlim_max));
  // Beyond the hard limit: capped.
  if (saved.rlim_max < 0xFFFFFFF0u) {
    ASSERT_EQ(DosSetMaxFH(0xFFFFFFF0u), NO_ERROR);
    req = 0;
    ASSERT_EQ(DosSetRelMaxFH(&req, &cur), NO_ERROR);
    EXPECT_EQ(cur, saved.rlim_max);
  }
  // The limit belongs to the whole process, so it is put back for the tests that run afterwards.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST_F(Services, DateAndTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  DATETIME dt{};
  // 3723 seconds are 3600 + 120 + 3, hence 01:02:03 after midnight. The leap day also tests the
  // calendar of a century year that is a leap year.
  ASSERT_EQ(DosTimeToDateTime(951782400 + 3723, &dt), NO_ERROR);  // 2000-02-29 01:02:03, a Tuesday
  EXPECT_EQ(dt.year, 2000);
  EXPECT_EQ(dt.month, 2);
  EXPECT_EQ(dt.day, 29);
  EXPECT_EQ(dt.hours, 1);
  EXPECT_EQ(dt.minutes, 2);
  EXPECT_EQ(dt.seconds, 3);
  // Weekdays count from Sunday as 0, so Tuesday is 2.
  EXPECT_EQ(dt.weekday, 2);
  EXPECT_EQ(dt.timezone, 0);
  EXPECT_EQ(dt.epochSeconds, 951782400 + 3723);
  std::int64_t before = std::time(nullptr);
  ASSERT_EQ(DosGetDateTime(&dt), NO_ERROR);
  EXPECT_GE(dt.epochSeconds, before);
  // Two seconds of slack allow for the clock moving on between the two readings.
  EXPECT_LE(dt.epochSeconds, before + 2);
  EXPECT_LT(dt.hundredths, 100);
  unsetenv("TZ");
  tzset();
}

TEST_F(Services, ProgramPathInDriveForm) {
  char exe[4096];
  // The call adds no NUL, so one byte is kept free for the one set below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  fs::path self = fs::canonical(exe);
  // The deepest drive holding the program names it; without one, C: (the host's root) does.
  std::string dir = self.parent_path().string();
  // Both drives hold the program: for /x/y/prog, P: is /x and Q: is /x/y. The deeper one wins and
  // gives Q:\prog.
  setenv("ZMR_DRIVES", ("P=" + self.parent_path().parent_path().string() + ";Q=" + dir).c_str(), 1);
  ResetOsForTests();
  char buf[4096];
  ASSERT_EQ(DosQueryProgramPath(buf, sizeof buf), NO_ERROR);
  EXPECT_EQ(std::string(buf), "Q:\\" + self.filename().string());
  setenv("ZMR_DRIVES", "", 1);
  ResetOsForTests();
  ASSERT_EQ(DosQueryProgramPath(buf, sizeof buf), NO_ERROR);
  // The host path already starts with a slash, so /x/y/prog becomes C:\x\y\prog once the slashes
  // are turned.
  std::string expected = "C:" + self.string();
  for (char& ch : expected) ch = ch == '/' ? '\\' : ch;
  EXPECT_EQ(std::string(buf), expected);
  EXPECT_EQ(DosQueryProgramPath(buf, 4), ERROR_BUFFER_OVERFLOW);
}

}  // namespace
}  // namespace ostest

namespace ostest {
namespace {

// A second interruption ends the process at once: the text given for that end reaches the
// handle first (the status line's erasure), and nothing when none is given.
TEST(SignalEnd, TextWrittenBeforeTheSignalEndsTheProcess) {
  struct Case {
    const char* text;
    std::uint32_t len;
  } cases[] = {{"\r\033[K", 4}, {"", 0}};
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Puts the pipe behind handle 1, so that the text written at the end reaches the parent.
      dup2(fds[1], 1);
      DosCatchInterrupts();
      DosSetSignalEndText(HFILE_STDOUT, c.text, c.len);
      raise(SIGINT);  // noted only
      const timespec gap{0, 600'000'000};
      nanosleep(&gap, nullptr);
      raise(SIGINT);  // ends the process
      // Reached only if the second signal did not end the child; the parent then sees a normal
      // exit and the check fails.
      _exit(0);
    }
    // The parent must close its own writing end, or the read loop would never see the end of the
    // pipe.
    close(fds[1]);
    std::string out;
    char buf[64];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    // The child must die of SIGINT itself; an ordinary exit with some code would not pass.
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGINT) << ws;
    EXPECT_EQ(out, std::string(c.text, c.len));
  }
}

}  // namespace
}  // namespace ostest
