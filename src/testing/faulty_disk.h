// A Disk that forwards to another (ForwardingDisk) and fails one chosen call:
// the n-th call of an operation returns a chosen errno, or a write stores fewer
// bytes than asked. Tests use it to drive every failure path of the safe
// rewrite and of the readers. Calls may come from several threads (the commit
// pipeline's sync workers): the counting is shared, and a path picks out the
// calls of one file whatever thread makes them.
#ifndef DORVANE_TESTING_FAULTY_DISK_H_
#define DORVANE_TESTING_FAULTY_DISK_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/forwarding_disk.h"

namespace dorvane {

class FaultyDisk : public ForwardingDisk {
 public:
  explicit FaultyDisk(Disk* inner) : ForwardingDisk(inner) {}

  // The nth (1-based) call of `call` from now on fails with err; the failed
  // call does not reach the inner disk, except Close, which is passed on
  // (a descriptor is gone even when close fails) before err is returned.
  // For kWrite, err == 0 means a short write: half the bytes (at least none)
  // stored and no error reported, as a nearly full disk does; when that
  // stored anything, the next Write call fails with ENOSPC, so a writer that
  // retries after partial progress still meets the full disk. With
  // path_part, only calls whose path contains it count: the path given, or
  // for a call on a handle the path the handle was opened under (empty:
  // every call). times > 1 fails that many counted calls in a row from the
  // nth on. Arming a new fault replaces the previous one; nth <= 0 disarms.
  void FailNth(DiskCall call, int nth, int err,
               const std::string& path_part = "", int times = 1);
  // From now on every call of `call` whose path (as for FailNth) which
  // accepts fails with err: a fault that a second try meets again. Several
  // may be armed, beside FailNth's.
  void FailEvery(DiskCall call, int err,
                 std::function<bool(const std::string& path)> which);
  // Runs action right before the nth (1-based) call of `call` from now on
  // reaches the inner disk (or fails): another program acting at exactly
  // that moment. With path_part, only calls whose path contains it count
  // (as for FailNth). Several may be armed; each runs once.
  void BeforeNth(DiskCall call, int nth, std::function<void()> action,
                 const std::string& path_part = "");
  // How many times each call has been made.
  int Count(DiskCall call) const;
  // How many calls an armed fault has failed.
  int Failures() const;

  // The calls that do more than count and fail: an open records the
  // handle's path, a close forgets it, a write may be short.
  int Open(const std::string& path, OpenMode mode, uint32_t create_mode,
           int* handle) override;
  int Write(int handle, const void* data, size_t size,
            size_t* written) override;
  int Close(int handle) override;

 protected:
  // Every call is counted here, and fails when it is the armed one.
  bool Refuses(DiskCall call, const std::string& path, int* err) override {
    return Hit(call, path, err);
  }
  bool RefusesOn(DiskCall call, int handle, int* err) override {
    return HitOn(call, handle, err);
  }

 private:
  // True when this call of `call` (on path, or on the file of handle) is the
  // one to fail, with *err its errno (and counts it).
  bool Hit(DiskCall call, const std::string& path, int* err);
  bool HitOn(DiskCall call, int handle, int* err);

  struct Hook {
    DiskCall Call;
    int At;  // absolute call count, or of the calls with PathPart
    std::function<void()> Action;
    std::string PathPart;
    int Seen = 0;  // calls with PathPart so far
  };
  struct Rule {
    DiskCall Call;
    int Err;
    std::function<bool(const std::string& path)> Which;
  };

  mutable std::mutex mutex_;  // guards everything below
  int counts_[static_cast<int>(DiskCall::kCount)] = {};
  std::vector<Hook> hooks_;
  std::vector<Rule> rules_;
  int failures_ = 0;
  DiskCall fail_call_ = DiskCall::kStat;
  int fail_at_ = 0;  // 0: nothing armed; else absolute call count to fail
  int fail_err_ = 0;
  int fail_times_ = 0;  // counted calls still to fail from fail_at_ on
  std::string path_part_;
  int path_count_ = 0;
  std::map<int, std::string> handle_paths_;  // of the handles opened here
  bool enospc_next_write_ = false;  // after a short write that stored bytes
};

}  // namespace dorvane

#endif  // DORVANE_TESTING_FAULTY_DISK_H_
