// A real smbd for the end-to-end tests, and smbclient to talk to it: one server for the test
// program's run, with a private configuration in its own temporary folder, listening on
// 127.0.0.1 (as root in a network namespace of the test program's own, at the standard port;
// else at a free port), storing DOS attributes and EAs in xattrs. Its guest shares [src]
// and [dst], and [aclsrc] and [acldst] that keep NT ACLs in xattrs, are links that each test
// points at its own trees.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

class Smbd {
 public:
  // Start the server; false with the reason when it cannot run here.
  bool Start(std::string* why);
  // Stop it by its process id and remove its folder.
  void Stop();
  bool Running() const { return pid_ > 0; }
  // Whether it serves the standard port (in a network of the test's own), the only one smbcacls
  // connects to.
  bool StandardPort() const { return port_ == 445; }

  // Point a share ("src" or "dst") at a folder.
  void Share(const std::string& share, const fs::path& folder) const;

  struct Reply {
    int status = -1;
    std::string output;  // standard output and error together
  };
  // Run smbclient on a share with a ';'-separated command list, as a guest.
  Reply Client(const std::string& share, const std::string& commands) const;
  // Run smbcacls on a path of a share, as a guest, with the arguments given ("-a", "ACL:...").
  Reply Cacls(const std::string& share, const std::string& path, const std::vector<std::string>& args) const;

 private:
  bool StartOn(int port, std::string* why);

  fs::path dir_;
  fs::path smbclient_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// What allinfo shows of one file.
struct SmbInfo {
  unsigned attr = 0;  // the number shown after the attribute letters
  std::string createTime;
  std::string writeTime;
};
// The allinfo blocks of an output, in their order.
std::vector<SmbInfo> ParseAllInfo(const std::string& output);
// The EAs that geteas shows: name and value.
std::vector<std::pair<std::string, std::string>> ParseGetEas(const std::string& output);

}  // namespace e2e
