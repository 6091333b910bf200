// The status line end to end: zmr on a real pseudo-terminal beside the same run into a file. The
// terminal's bytes are played on a small screen model (carriage return, line feed, clear to the end
// of the line); what stays on that screen must be the file's screen output exactly.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

// What a terminal shows after the bytes: rows of text. ok is false for a byte or an escape the
// line may not use.
struct Shown {
  std::vector<std::string> rows{""};
  bool ok = true;
  std::string Text() const {
    std::string t;
    for (std::size_t i = 0; i < rows.size(); ++i) t += (i == 0 ? "" : "\n") + rows[i];
    return t;
  }
};

Shown Play(const std::string& raw) {
  Shown s;
  std::size_t row = 0;
  std::size_t col = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    std::string& r = s.rows[row];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      if (++row == s.rows.size()) s.rows.emplace_back();
    } else if (c == '\033') {
      if (raw.compare(i, 3, "\033[K") != 0) s.ok = false;
      if (r.size() > col) r.resize(col);
      i += 2;
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      s.ok = false;
    } else {
      if (r.size() < col) r.resize(col, ' ');
      if (col < r.size()) {
        r[col] = c;
      } else {
        r.push_back(c);
      }
      ++col;
    }
  }
  return s;
}

// The status lines drawn: every text that begins with "pass " after a carriage return or a line
// feed (or at the start) and ends before its clear to the end of the line or its own line feed.
std::vector<std::string> StatusTexts(const std::string& raw) {
  std::vector<std::string> out;
  for (std::size_t at = raw.find("pass "); at != std::string::npos; at = raw.find("pass ", at + 1)) {
    if (at != 0 && raw[at - 1] != '\r' && raw[at - 1] != '\n') continue;
    const std::size_t end = raw.find_first_of("\033\r\n", at);
    out.push_back(raw.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return out;
}

std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// A pseudo-terminal of cols columns and a reader that drains it while the run goes on.
class Pty {
 public:
  explicit Pty(unsigned short cols) {
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = 24;
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    reader_ = std::thread([this] {
      char buf[4096];
      for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;)
        raw_.append(buf, static_cast<std::size_t>(n));
    });
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() {
    CloseSlave();
    if (reader_.joinable()) reader_.join();
    close(master_);
  }
  int Slave() const { return slave_; }
  // Everything the run wrote, once it has ended (the reader stops when no slave is left).
  std::string Raw() {
    CloseSlave();
    if (reader_.joinable()) reader_.join();
    return Mask(raw_);
  }

 private:
  void CloseSlave() {
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
  }
  int master_ = -1;
  int slave_ = -1;
  std::string raw_;
  std::thread reader_;
};

// How a run is driven: at each stop of a pause rule, wait waitMs and go on; at the stop numbered
// interruptAt (1 first), send SIGINT before going on.
struct Drive {
  int stops = 0;
  int waitMs = 0;
  int interruptAt = 0;
};

class ProgressLine : public Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    MapDrive('S', "s");
    MapDrive('D', "d");
    for (int d = 1; d <= 3; ++d)
      for (int f = 1; f <= 4; ++f)
        Write(P("s/dir" + std::to_string(d) + "/" + std::to_string(d) + "f" + std::to_string(f)), "data");
    Write(P("zmr.cfg"), "PathSrc S:\\\nPathDst D:\\\n");
  }

  std::vector<std::string> Args(const std::vector<std::string>& more) const {
    std::vector<std::string> args{"-cfg", P("zmr.cfg").string(), "-LogLvl", "0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  void Steer(Spawned& child, const Drive& drive) {
    for (int i = 1; i <= drive.stops; ++i) {
      ASSERT_TRUE(WaitStopped(child)) << "stop " << i;
      usleep(static_cast<useconds_t>(drive.waitMs) * 1000);
      if (i == drive.interruptAt) Signal(child, SIGINT);
      Continue(child);
    }
  }

  // A run on a fresh destination with its standard output (errToo: and standard error) on a
  // terminal of cols columns: what the terminal got, and the exit status.
  std::string OnTerminal(const std::vector<std::string>& more, unsigned short cols, const Drive& drive,
                         int* status, bool errToo = false) {
    fs::remove_all(P("d"));
    fs::create_directories(P("d"));
    Pty pty(cols);
    Spawned child = SpawnOn(Args(more), pty.Slave(), errToo ? pty.Slave() : -1);
    Steer(child, drive);
    *status = Finish(child).status;
    return pty.Raw();
  }

  // The same run with its standard output in a file (and errFd, where given, as standard error).
  RunResult IntoFile(const std::vector<std::string>& more, const Drive& drive, std::string* err = nullptr) {
    fs::remove_all(P("d"));
    fs::create_directories(P("d"));
    const int out = memfd_create("screen", MFD_CLOEXEC);
    const int errFd = err != nullptr ? memfd_create("errors", MFD_CLOEXEC) : -1;
    Spawned child = SpawnOn(Args(more), out, errFd);
    Steer(child, drive);
    RunResult r = Finish(child);
    r.screen = Mask(ReadFd(out));
    if (err != nullptr) *err = Mask(ReadFd(errFd));
    return r;
  }

  static std::string ReadFd(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0;)
      text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return text;
  }
};

// With a stop of the run long enough for the line to come due: it shows, and each message line
// after it is written as without a terminal.
TEST_F(ProgressLine, ShownOnTheTerminalAndErasedBeforeEveryMessage) {
  const bool stops = FaultInjection();
  if (stops) SetEnv("ZMR_FAULTS", "DosCopy,2f2,pause");
  const Drive drive{stops ? 1 : 0, 700};
  const RunResult file = IntoFile({"-ScrLvl", "7"}, drive);
  int status = -1;
  const std::string raw = OnTerminal({"-ScrLvl", "7"}, 200, drive, &status);
  const Shown shown = Play(raw);
  EXPECT_TRUE(shown.ok) << raw;
  EXPECT_EQ(shown.Text(), file.screen);
  EXPECT_EQ(status, file.status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(DiffTrees(ReadTree(P("s")), ReadTree(P("d"))), "");
  EXPECT_EQ(shown.Text().find("pass 1"), std::string::npos);
  if (!stops) return;  // a run too quick for a line is all that can be had without a stop
  const std::vector<std::string> lines = StatusTexts(raw);
  ASSERT_FALSE(lines.empty()) << raw;
  // After the stop: dirs 1 and 2 seen and made, their files listed, the five files before the stop
  // copied and the one at it under way or done (as the helpers copied it ahead or not): 24 bytes.
  // A slow start may have drawn lines before.
  const bool after = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("pass 1  dirs 2 +2  files 8 +", 0) == 0 && l.find("  24 B ") != std::string::npos;
  });
  EXPECT_TRUE(after) << raw;
  EXPECT_NE(raw.find("\r\033[K"), std::string::npos);
}

// A long copy names its file and its share; the line is kept within the terminal's width.
TEST_F(ProgressLine, LongCopyShowsFileAndShareWithinTheWidth) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  Write(P("s/big.bin"), std::string(8 << 20, 'x'));
  SetEnv("ZMR_FAULTS", "DosCopyRead,*big.bin,pause,1");
  const Drive drive{1, 1200};
  const RunResult file = IntoFile({}, drive);
  for (const unsigned short cols : std::vector<unsigned short>{200, 64, 30}) {
    int status = -1;
    const std::string raw = OnTerminal({}, cols, drive, &status);
    EXPECT_EQ(Play(raw).Text(), file.screen) << cols;
    EXPECT_EQ(status, 0);
    const std::vector<std::string> lines = StatusTexts(raw);
    ASSERT_FALSE(lines.empty()) << raw;
    for (const std::string& line : lines) EXPECT_LT(line.size(), cols) << line;
    // One chunk of 1 MiB of the 8 copied at the stop.
    if (cols != 200) continue;
    const std::string want = "  12% big.bin";
    const bool named = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.size() > want.size() && l.compare(l.size() - want.size(), want.size(), want) == 0 &&
             l.find("  1.0 MiB ") != std::string::npos;
    });
    EXPECT_TRUE(named) << raw;
  }
}

// An interruption ends the run through its messages: the line goes before them.
TEST_F(ProgressLine, InterruptedRunLeavesTheMessagesAsTheyAre) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  SetEnv("ZMR_FAULTS", "DosCopy,2f2,pause;DosCopy,3f1,pause");
  SetEnv("ZMR_READAHEAD", "off");  // the interruption meets the copy of dir3\f1 in both runs
  const Drive drive{2, 700, 2};
  const RunResult file = IntoFile({"-ScrLvl", "7"}, drive);
  int status = -1;
  const std::string raw = OnTerminal({"-ScrLvl", "7"}, 120, drive, &status);
  EXPECT_FALSE(StatusTexts(raw).empty()) << raw;
  EXPECT_EQ(Play(raw).Text(), file.screen);
  EXPECT_NE(file.screen.find("interrupted by SIGINT"), std::string::npos) << file.screen;
  EXPECT_EQ(status, 255);
  EXPECT_EQ(file.status, 255);
}

// ZMR_PROGRESS=off on a terminal, and every run into a file, write exactly today's bytes.
TEST_F(ProgressLine, OffOrIntoAFileTheBytesAreTodays) {
  const bool stops = FaultInjection();
  if (stops) SetEnv("ZMR_FAULTS", "DosCopy,2f2,pause");
  const Drive drive{stops ? 1 : 0, 700};
  const RunResult plain = IntoFile({"-ScrLvl", "7"}, drive);
  EXPECT_NE(plain.screen.find("  + copy 'S:\\dir3\\3f4'"), std::string::npos) << plain.screen;
  for (const char* setting : {"off", "auto", "stderr"}) {
    SetEnv("ZMR_PROGRESS", setting);
    std::string err;
    const RunResult r = IntoFile({"-ScrLvl", "7"}, drive, &err);
    EXPECT_EQ(r.screen, plain.screen) << setting;
    EXPECT_EQ(r.status, 0);
    // Standard error in a file gets plain lines, one for each redraw, when it was asked for.
    if (std::string(setting) != "stderr") {
      EXPECT_EQ(err, "") << setting;
    } else if (stops) {
      EXPECT_EQ(err.substr(0, 7), "pass 1 ") << err;
      EXPECT_EQ(err.back(), '\n');
      EXPECT_EQ(err.find_first_of("\r\033"), std::string::npos) << err;
    }
  }
  SetEnv("ZMR_PROGRESS", "off");
  int status = -1;
  EXPECT_EQ(OnTerminal({"-ScrLvl", "7"}, 200, drive, &status), Crlf(plain.screen));
  EXPECT_EQ(status, 0);
}

// Standard error on a terminal beside standard output in a file: the line lives there on its own,
// the file gets today's bytes, and at the end the terminal is blank again.
TEST_F(ProgressLine, OnStandardErrorBesideOutputInAFile) {
  if (!FaultInjection()) GTEST_SKIP() << "needs fault injection";
  SetEnv("ZMR_FAULTS", "DosCopy,2f2,pause");
  const Drive drive{1, 700};
  const RunResult plain = IntoFile({}, drive);
  SetEnv("ZMR_PROGRESS", "stderr");
  fs::remove_all(P("d"));
  fs::create_directories(P("d"));
  Pty pty(100);
  const int out = memfd_create("screen", MFD_CLOEXEC);
  Spawned child = SpawnOn(Args({}), out, pty.Slave());
  Steer(child, drive);
  EXPECT_EQ(Finish(child).status, 0);
  EXPECT_EQ(Mask(ReadFd(out)), plain.screen);
  const std::string raw = pty.Raw();
  EXPECT_EQ(raw.substr(0, 6), "\rpass ") << raw;
  EXPECT_EQ(raw.substr(raw.size() - 4), "\r\033[K") << raw;
  const Shown shown = Play(raw);
  EXPECT_TRUE(shown.ok);
  EXPECT_EQ(shown.Text(), "");
}

}  // namespace
}  // namespace e2e
