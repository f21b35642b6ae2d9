// A Disk that passes every call on to another, the base of the disks that
// change a few calls: the checker's dry-run disk, which writes nothing, and
// the test disks (the faulty disk, a test's own disk that records or alters
// one call). Each call is first offered to Refuses (or,
// for a call on an open file, RefusesOn), which lets it through or answers
// it instead, without reaching the inner disk; a refused call gives back no
// names and no bytes. A derived disk overrides the hooks and only the calls
// that behave otherwise.
#ifndef DORVANE_PLATFORM_FORWARDING_DISK_H_
#define DORVANE_PLATFORM_FORWARDING_DISK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/disk.h"

namespace dorvane {

// The calls of a Disk that a forwarding disk may refuse.
enum class DiskCall {
  kStat,
  kStatFollow,
  kListDir,
  kOpen,
  kStatOpen,
  kRead,
  kWrite,
  kSync,
  kSetMode,
  kSetOwner,
  kClose,
  kRename,  // Rename and RenameNew
  kRemove,
  kSyncDir,
  kCurrentDir,
  kRealPath,
  kCheckWritable,
  kSetLease,
  kGetLease,
  kLock,
  kReadAt,
  kExchange,
  kAccessAcl,
  kGetAttributes,
  kSetAttribute,
  kCheckAccess,
  kRemoveAttribute,
  kDefaultAcl,
  kCount,  // the number of calls above
};

class ForwardingDisk : public Disk {
 public:
  explicit ForwardingDisk(Disk* inner) : inner_(inner) {}

  int Stat(const std::string& path, FileStatus* status) override;
  int StatFollow(const std::string& path, FileStatus* status) override;
  int ListDir(const std::string& path,
              std::vector<std::string>* names) override;
  int Open(const std::string& path, OpenMode mode, uint32_t create_mode,
           int* handle) override;
  int StatOpen(int handle, FileStatus* status) override;
  int Read(int handle, void* data, size_t size, size_t* got) override;
  int Write(int handle, const void* data, size_t size,
            size_t* written) override;
  int Sync(int handle) override;
  int SetMode(int handle, uint32_t mode) override;
  int SetOwner(int handle, uint32_t uid, uint32_t gid) override;
  int Close(int handle) override;
  int CheckWritable(int handle) override;
  int SetLease(int handle, Lease lease) override;
  int GetLease(int handle, Lease* lease) override;
  int Lock(int handle) override;
  int ReadAt(int handle, int64_t offset, void* data, size_t size,
             size_t* got) override;
  int AccessAcl(const std::string& path, std::string* acl) override;
  int DefaultAcl(const std::string& path, std::string* acl) override;
  int CheckAccess(const std::string& path, AccessWanted wanted) override;
  int Rename(const std::string& from, const std::string& to) override;
  int RenameNew(const std::string& from, const std::string& to) override;
  int GetAttributes(int handle, std::vector<FileAttribute>* attrs) override;
  int SetAttribute(int handle, const FileAttribute& attr) override;
  int RemoveAttribute(int handle, const std::string& name) override;
  int Exchange(const std::string& a, const std::string& b) override;
  int Remove(const std::string& path) override;
  int SyncDir(const std::string& path) override;
  int CurrentDir(std::string* path) override;
  int RealPath(const std::string& path, std::string* resolved) override;
  int ProcessId() override { return inner_->ProcessId(); }
  bool RunningAsRoot() override { return inner_->RunningAsRoot(); }
  int64_t NowNs() override { return inner_->NowNs(); }
  int64_t SteadyNs() override { return inner_->SteadyNs(); }
  void Pause(int ms) override { inner_->Pause(ms); }

 protected:
  // True when the call on path is answered with *err (0 included) instead
  // of reaching the inner disk; false lets it through. The path is the one
  // given: the old name for Rename and RenameNew, the first for Exchange, ""
  // for CurrentDir.
  virtual bool Refuses(DiskCall, const std::string& /*path*/, int* /*err*/) {
    return false;
  }
  // The same for a call on an open file. A refused Close still reaches the
  // inner disk first (a descriptor is gone even when close fails).
  virtual bool RefusesOn(DiskCall, int /*handle*/, int* /*err*/) {
    return false;
  }

  Disk* inner() const { return inner_; }

 private:
  Disk* inner_;
};

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_FORWARDING_DISK_H_
