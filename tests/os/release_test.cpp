// The layer's helpers that close descriptors: every descriptor handed over is closed by the time
// Drain or Stop returns, also beyond what the ring holds, while held, and after a restart.
#include "os/pool/release.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A pipe whose write end is handed over in copies: its read end sees the end of the data only
// once every copy is closed.
class Writers {
 public:
  Writers() { EXPECT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
  ~Writers() {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void HandCopies(zos::Releaser& r, int n) {
    for (int i = 0; i < n; ++i) {
      int fd = dup(fds_[1]);
      ASSERT_GE(fd, 0);
      r.Hand(fd);
    }
  }
  // Closes the write end this object keeps, then tells whether every copy is closed.
  bool AllClosed() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
    char c;
    return read(fds_[0], &c, 1) == 0;  // EAGAIN while a writer is open
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(Releaser, ClosesEverythingHandedOver) {
  struct Case {
    const char* what;
    int copies;
    bool hold;
    void (*finish)(zos::Releaser&);
  } cases[] = {
      {"a few, drained", 5, false, [](zos::Releaser& r) { r.Drain(); }},
      {"more than the ring, drained", 700, false, [](zos::Releaser& r) { r.Drain(); }},
      {"held, drained", 40, true, [](zos::Releaser& r) { r.Drain(); }},
      {"held, stopped", 40, true, [](zos::Releaser& r) { r.Stop(); }},
  };
  for (const Case& c : cases) {
    zos::Pool pool(2);
    zos::Releaser r(pool);
    Writers w;
    r.Hold(c.hold);
    w.HandCopies(r, c.copies);
    c.finish(r);
    EXPECT_TRUE(w.AllClosed()) << c.what;
  }
}

TEST(Releaser, HeldDescriptorsStayOpenUntilDrained) {
  zos::Pool pool(2);
  zos::Releaser r(pool);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  r.Hold(true);
  r.Hand(fds[1]);
  usleep(20000);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), -1);  // the writer is still open
  EXPECT_TRUE(r.Drain());
  EXPECT_EQ(read(fds[0], &c, 1), 0);
  EXPECT_FALSE(r.Drain());  // nothing was waiting
  close(fds[0]);
}

TEST(Releaser, StartsAgainAfterAStop) {
  zos::Pool pool(2);
  zos::Releaser r(pool);
  for (int round = 0; round < 3; ++round) {
    Writers w;
    w.HandCopies(r, 50);
    r.Stop();
    EXPECT_TRUE(w.AllClosed()) << round;
  }
}

}  // namespace
