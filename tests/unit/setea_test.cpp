// SetEA against an in-memory platform: EA sets in any order and with any flags, which no host file
// system gives, and every write the routine makes, in order.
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

struct Ea {
  std::uint8_t flags = 0;
  std::string name;
  std::string value;  // empty in a written list: delete
  bool operator==(const Ea&) const = default;
};
using EaList = std::vector<Ea>;

std::string Show(const EaList& list) {
  std::string s = "[";
  for (const Ea& e : list) {
    if (s.size() > 1) s += " ";
    s += e.name + (e.flags != 0 ? "!" : "") + "=" + (e.value.empty() ? "<del>" : e.value);
  }
  return s + "]";
}

void Put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
void Put16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
std::uint32_t Get32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint16_t Get16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Serves the EAs of paths from memory, in the order they were given; records every EA write.
class FakeEaOs : public PassThroughOs {
 public:
  FakeEaOs() : PassThroughOs(LinuxOs()) {}

  std::map<std::string, EaList> eas;
  std::vector<std::pair<std::string, EaList>> writes;
  std::map<std::string, APIRET> enumFails;  // path -> code
  std::vector<APIRET> writeFails;           // the code of the n-th write (0: fine)
  std::string screen;

  APIRET DosEnumAttribute(std::uint32_t refType, const void* file, std::uint32_t entry, void* buf,
                          std::uint32_t cb, std::uint32_t* count, std::uint32_t level) override {
    EXPECT_EQ(refType, ENUMEA_REFTYPE_PATH);
    EXPECT_EQ(entry, 1u);
    EXPECT_EQ(level, ENUMEA_LEVEL_NO_VALUE);
    const std::string path = static_cast<const char*>(file);
    if (auto f = enumFails.find(path); f != enumFails.end()) return f->second;
    const EaList& list = eas[path];
    auto* out = static_cast<std::uint8_t*>(buf);
    std::uint32_t pos = 0;
    std::uint32_t last = 0;
    std::uint32_t n = 0;
    for (const Ea& e : list) {
      if (n == *count) break;
      const auto size = static_cast<std::uint32_t>((8 + e.name.size() + 1 + 3) & ~std::size_t{3});
      if (pos + size > cb) return ERROR_BUFFER_OVERFLOW;
      std::memset(out + pos, 0, size);
      out[pos + 4] = e.flags;
      out[pos + 5] = static_cast<std::uint8_t>(e.name.size());
      Put16(out + pos + 6, static_cast<std::uint16_t>(e.value.size()));
      std::memcpy(out + pos + 8, e.name.data(), e.name.size());
      Put32(out + pos, size);
      last = pos;
      pos += size;
      ++n;
    }
    if (n > 0) Put32(out + last, 0);
    *count = n;
    return NO_ERROR;
  }

  APIRET DosQueryPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb) override {
    if (level != FIL_QUERYEASFROMLIST) return PassThroughOs::DosQueryPathInfo(path, level, buf, cb);
    EXPECT_EQ(cb, sizeof(EAOP2));
    auto* op = static_cast<EAOP2*>(buf);
    const auto* gea = reinterpret_cast<const std::uint8_t*>(op->fpGEA2List);
    auto* fea = reinterpret_cast<std::uint8_t*>(op->fpFEA2List);
    const std::uint32_t room = Get32(fea);
    const std::uint32_t geaEnd = Get32(gea);
    const EaList& list = eas[path];
    std::uint32_t in = 4;
    std::uint32_t out = 4;
    std::uint32_t last = 0;
    while (in < geaEnd) {
      const std::uint8_t cbName = gea[in + 4];
      EXPECT_EQ(gea[in + 5 + cbName], 0) << "name not zero-terminated";
      const std::string name(reinterpret_cast<const char*>(gea + in + 5), cbName);
      Ea found{0, name, ""};
      for (const Ea& e : list) {
        if (e.name == name) found = e;
      }
      const auto size =
          static_cast<std::uint32_t>((8 + name.size() + 1 + found.value.size() + 3) & ~std::size_t{3});
      if (out + size > room) return ERROR_BUFFER_OVERFLOW;
      std::memset(fea + out, 0, size);
      fea[out + 4] = found.flags;
      fea[out + 5] = cbName;
      Put16(fea + out + 6, static_cast<std::uint16_t>(found.value.size()));
      std::memcpy(fea + out + 8, name.data(), name.size());
      std::memcpy(fea + out + 9 + name.size(), found.value.data(), found.value.size());
      Put32(fea + out, size);
      last = out;
      out += size;
      const std::uint32_t next = Get32(gea + in);
      if (next == 0) break;
      EXPECT_EQ(next % 4, 0u);
      in += next;
    }
    Put32(fea + last, 0);
    Put32(fea, out);
    return NO_ERROR;
  }

  APIRET DosSetPathInfo(const char* path, std::uint32_t level, void* buf, std::uint32_t cb,
                        std::uint32_t options) override {
    if (level != FIL_QUERYEASIZE) return PassThroughOs::DosSetPathInfo(path, level, buf, cb, options);
    EXPECT_EQ(options, DSPI_WRTTHRU);
    const auto* fea = reinterpret_cast<const std::uint8_t*>(static_cast<EAOP2*>(buf)->fpFEA2List);
    EaList written;
    const std::uint32_t end = Get32(fea);
    for (std::uint32_t pos = 4; pos < end;) {
      const std::uint8_t cbName = fea[pos + 5];
      const std::uint16_t cbValue = Get16(fea + pos + 6);
      written.push_back(Ea{fea[pos + 4], std::string(reinterpret_cast<const char*>(fea + pos + 8), cbName),
                           std::string(reinterpret_cast<const char*>(fea + pos + 9 + cbName), cbValue)});
      const std::uint32_t next = Get32(fea + pos);
      if (next == 0) break;
      pos += next;
    }
    writes.emplace_back(path, written);
    const std::size_t n = writes.size() - 1;
    if (n < writeFails.size() && writeFails[n] != NO_ERROR) return writeFails[n];
    EaList& target = eas[path];
    for (const Ea& w : written) {
      auto it = target.begin();
      while (it != target.end() && it->name != w.name) ++it;
      if (w.value.empty()) {
        if (it != target.end()) target.erase(it);
      } else if (it != target.end()) {
        *it = w;
      } else {
        target.push_back(w);
      }
    }
    return NO_ERROR;
  }

  APIRET DosWrite(HFILE hf, const void* buf, std::uint32_t cb, std::uint32_t* actual) override {
    if (hf != HFILE_STDOUT) return PassThroughOs::DosWrite(hf, buf, cb, actual);
    screen.append(static_cast<const char*>(buf), cb);
    *actual = cb;
    return NO_ERROR;
  }
};

class SetEaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetOs(&os_);
    gRunSettings.ScrLvl = 9;
    gRunSettings.LogLvl = 0;
    failEaBefore_ = gPassCounters[Counter::FailEA];
  }
  void TearDown() override { SetOs(previous_); }
  std::uint32_t FailEaCounted() const { return gPassCounters[Counter::FailEA] - failEaBefore_; }

  FakeEaOs os_;
  OsApi* previous_ = nullptr;
  std::uint32_t failEaBefore_ = 0;
};

constexpr char kSrc[] = "f.dat";
constexpr char kDst[] = "E:\\back\\f.dat";

const Ea A{0, "A", "1"};
const Ea B{0, "B", "22"};
const Ea X{0, "X", "extra"};
Ea Del(const Ea& e) { return Ea{e.flags, e.name, ""}; }

struct Case {
  const char* what;
  EaList src;
  EaList dst;
  int compareAnswer;
  int setAnswer;
  std::vector<EaList> setWrites;  // what set mode writes, in order
};

TEST_F(SetEaTest, ComparesOrderFlagsAndExtrasAndLeavesTheSourceSet) {
  const Ea aNeeded{0x80, "A", "1"};
  const Ea aLonger{0, "A", "10"};
  const std::vector<Case> cases = {
      {"neither has EAs", {}, {}, 0, 0, {}},
      {"equal sets", {A, B}, {A, B}, 0, 0, {}},
      {"destination without EAs: written without clearing", {A, B}, {}, 1, 1, {{A, B}}},
      {"same EAs in another order", {A, B}, {B, A}, 1, 1, {{Del(B), Del(A)}, {A, B}}},
      {"flags byte differs", {aNeeded}, {A}, 1, 1, {{Del(A)}, {aNeeded}}},
      {"value differs in length", {aLonger, B}, {A, B}, 1, 1, {{Del(A), Del(B)}, {aLonger, B}}},
      {"destination has one more", {A, B}, {A, B, X}, 1, 1, {{A, B, Del(X)}, {A, B}}},
      {"source has one more: nothing to clear", {A, B}, {A}, 1, 1, {{A, B}}},
      {"source without EAs: destination cleared", {}, {A, X}, 1, 1, {{Del(A), Del(X)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (EaMode mode : {EaMode::Compare, EaMode::Set}) {
      os_.eas.clear();
      os_.writes.clear();
      os_.eas[kSrc] = c.src;
      os_.eas[kDst] = c.dst;
      const int answer = SetEA(kDst, kSrc, EaKind::File, mode);
      if (mode == EaMode::Compare) {
        EXPECT_EQ(answer, c.compareAnswer);
        EXPECT_TRUE(os_.writes.empty()) << "compare mode wrote";
        EXPECT_EQ(os_.eas[kDst], c.dst);
        continue;
      }
      EXPECT_EQ(answer, c.setAnswer);
      ASSERT_EQ(os_.writes.size(), c.setWrites.size());
      for (std::size_t i = 0; i < c.setWrites.size(); ++i) {
        EXPECT_EQ(os_.writes[i].first, kDst);
        EXPECT_EQ(Show(os_.writes[i].second), Show(c.setWrites[i])) << "write " << i;
      }
      EXPECT_EQ(Show(os_.eas[kDst]), Show(c.src)) << "destination must end with the source's set";
      EXPECT_EQ(Show(os_.eas[kSrc]), Show(c.src));
    }
  }
  EXPECT_EQ(FailEaCounted(), 0u);
}

TEST_F(SetEaTest, ManyEasKeepTheirOrderAndLongNamesTheirZero) {
  EaList src;
  EaList dst;
  for (int i = 0; i < 300; ++i) {
    const std::string name =
        std::string(static_cast<std::size_t>(1 + i % 255), static_cast<char>('a' + i % 26)) +
        std::to_string(i);
    src.push_back(Ea{0, name.substr(0, 255), std::string(static_cast<std::size_t>(i % 7), 'v') + "x"});
  }
  dst = src;
  dst[150].value = "changed";
  os_.eas[kSrc] = src;
  os_.eas[kDst] = dst;
  EXPECT_EQ(SetEA(kDst, kSrc, EaKind::File, EaMode::Set), 1);
  ASSERT_EQ(os_.writes.size(), 2u);
  const EaList& cleared = os_.writes[0].second;
  ASSERT_EQ(cleared.size(), dst.size());
  for (std::size_t i = 0; i < cleared.size(); ++i) {
    EXPECT_EQ(cleared[i].value.empty(), i >= 150) << i;
  }
  EXPECT_EQ(os_.eas[kDst], src);
  os_.writes.clear();
  EXPECT_EQ(SetEA(kDst, kSrc, EaKind::File, EaMode::Set), 0);
  EXPECT_TRUE(os_.writes.empty());
}

struct FailCase {
  const char* what;
  const char* enumFailPath;
  APIRET enumRc;
  std::vector<APIRET> writeFails;
  std::size_t writesTried;
  const char* message;  // "" when none is shown
};

TEST_F(SetEaTest, FailuresAnswerMinusOneAndCountOnce) {
  const std::vector<FailCase> cases = {
      {"source busy", kSrc, ERROR_SHARING_VIOLATION, {}, 0, "file 'f.dat' get EA error, DosEnumAttribute:"},
      {"destination unreadable",
       kDst,
       ERROR_ACCESS_DENIED,
       {},
       0,
       "file 'E:\\back\\f.dat' get EA error, DosEnumAttribute:"},
      {"clearing refused",
       nullptr,
       0,
       {ERROR_ACCESS_DENIED},
       1,
       "destination file 'E:\\back\\f.dat' clear EA error, DosSetPathInfo:"},
      {"setting refused",
       nullptr,
       0,
       {NO_ERROR, ERROR_DISK_FULL},
       2,
       "destination file 'E:\\back\\f.dat' set EA error, DosSetPathInfo:"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    os_.eas.clear();
    os_.writes.clear();
    os_.screen.clear();
    os_.enumFails.clear();
    os_.eas[kSrc] = {A, B};
    os_.eas[kDst] = {B, A};
    if (c.enumFailPath != nullptr) os_.enumFails[c.enumFailPath] = c.enumRc;
    os_.writeFails = c.writeFails;
    const std::uint32_t before = FailEaCounted();
    EXPECT_EQ(SetEA(kDst, kSrc, EaKind::File, EaMode::Set), -1);
    EXPECT_EQ(FailEaCounted() - before, 1u);
    EXPECT_EQ(os_.writes.size(), c.writesTried);
    EXPECT_NE(os_.screen.find(c.message), std::string::npos) << os_.screen;
  }
}

TEST_F(SetEaTest, BusySourceIsQuietBelowLevelSeven) {
  gRunSettings.ScrLvl = 6;
  os_.eas[kSrc] = {A};
  os_.enumFails[kSrc] = ERROR_SHARING_VIOLATION;
  EXPECT_EQ(SetEA(kDst, kSrc, EaKind::Directory, EaMode::Compare), -1);
  EXPECT_EQ(FailEaCounted(), 1u);
  EXPECT_EQ(os_.screen, "");
}

}  // namespace
