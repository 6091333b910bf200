// A platform stand-in for tests of the message and value routines: screen output captured,
// ASCII case mapping, a table of existing paths, system texts on demand.
#pragma once

#include <cstring>
#include <map>
#include <string>

#include "cfg/cfg.h"
#include "cfg/settings.h"
#include "cfg/state.h"
#include "msg/counters.h"
#include "msg/msg.h"
#include "os/os_api.h"

namespace testos {

class FakeOs : public PassThroughOs {
 public:
  FakeOs() : PassThroughOs(LinuxOs()) {}

  std::string screen;
  APIRET mapCaseRc = NO_ERROR;
  std::map<std::string, std::uint32_t> paths;  // path -> attributes; absent: not found
  std::map<std::string, APIRET> pathRcs;       // path -> a failing return code
  std::map<std::uint32_t, std::string> texts;  // message number -> system text
  std::uint32_t lastMsgCb = 0;
  std::string lastMsgFile;

  APIRET DosWrite(HFILE hf, const void* buf, std::uint32_t cb, std::uint32_t* done) override {
    if (hf != HFILE_STDOUT) return ERROR_INVALID_HANDLE;
    screen.append(static_cast<const char*>(buf), cb);
    *done = cb;
    return NO_ERROR;
  }
  APIRET DosMapCase(std::uint32_t cb, const COUNTRYCODE*, char* buf) override {
    if (mapCaseRc != NO_ERROR) return mapCaseRc;
    for (std::uint32_t i = 0; i < cb; ++i) {
      if (buf[i] >= 'a' && buf[i] <= 'z') buf[i] = static_cast<char>(buf[i] - 'a' + 'A');
    }
    return NO_ERROR;
  }
  APIRET DosQueryPathInfo(const char* path, std::uint32_t, void* buf, std::uint32_t cb) override {
    if (auto rc = pathRcs.find(path); rc != pathRcs.end()) return rc->second;
    auto it = paths.find(path);
    if (it == paths.end()) return ERROR_FILE_NOT_FOUND;
    FILESTATUS3L info{};
    info.attrFile = it->second;
    std::memcpy(buf, &info, cb < sizeof info ? cb : sizeof info);
    return NO_ERROR;
  }
  APIRET DosGetMessage(const char* const*, std::uint32_t, char* buf, std::uint32_t cbBuf,
                       std::uint32_t msgnum, const char* file, std::uint32_t* pcbMsg) override {
    lastMsgCb = cbBuf;
    lastMsgFile = file;
    auto it = texts.find(msgnum);
    if (it == texts.end()) return ERROR_MR_MID_NOT_FOUND;
    const std::size_t n = it->second.size() < cbBuf ? it->second.size() : cbBuf;
    std::memcpy(buf, it->second.data(), n);
    *pcbMsg = static_cast<std::uint32_t>(n);
    return NO_ERROR;
  }
};

// Installs a FakeOs and fresh run settings for each test.
class FakeOsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetOs(&os_);
    gRunSettings = RunSettings{};
    gRunSettings.ScrLvl = 9;
    gRunState = RunState{};
    gPassCounters = RunCounters{};
    gRunCounters = RunCounters{};
    LogOpen = false;
    CfgLine = 5;
  }
  void TearDown() override { SetOs(previous_); }

  FakeOs os_;

 private:
  OsApi* previous_ = nullptr;
};

}  // namespace testos
