// Each call is counted and then either forwarded to the inner disk or, when
// it is the armed one, answered with the armed errno.
#include "platform/faulty_disk.h"

#include <cerrno>
#include <cstddef>

namespace dorvane {

// Holds a single armed failure, so a new call replaces the last one, and nth of 0 or less disarms
// it. The count starts from now, not from the disk's creation.
void FaultyDisk::FailNth(DiskCall call, int nth, int err,
                         const std::string& path_part) {
  fail_call_ = call;
  fail_err_ = err;
  // Only opens can be narrowed by path; for any other call the part is dropped and every call of
  // that kind counts.
  path_part_ = call == DiskCall::kOpen ? path_part : std::string();
  path_count_ = 0;
  if (nth <= 0) {
    fail_at_ = 0;
  } else if (!path_part_.empty()) {
    fail_at_ = nth;  // counted in path_count_ from now on
  } else {
    // Turned into an absolute count: after 5 reads, nth 2 gives 7, the second read from now.
    fail_at_ = counts_[static_cast<int>(call)] + nth;
  }
}

// Unlike the one armed failure, several actions can wait at once. Each runs once, just before its
// call is failed or forwarded.
void FaultyDisk::BeforeNth(DiskCall call, int nth,
                           std::function<void()> action) {
  if (nth <= 0) return;
  hooks_.push_back(
      Hook{call, counts_[static_cast<int>(call)] + nth, std::move(action)});
}

// Tells whether the current call must fail. Each forwarding method asks exactly once per call,
// before the inner disk is reached, because asking also advances the count.
bool FaultyDisk::Hit(DiskCall call, const std::string& path) {
  int index = static_cast<int>(call);
  ++counts_[index];
  for (size_t i = 0; i < hooks_.size(); ++i) {
    if (hooks_[i].Call == call && hooks_[i].At == counts_[index]) {
      // Taken out of the list before it runs, so that an action which uses this disk or queues
      // another one cannot start itself again or disturb the entry in use.
      std::function<void()> action = std::move(hooks_[i].Action);
      hooks_.erase(hooks_.begin() + static_cast<std::ptrdiff_t>(i));
      action();
      break;
    }
  }
  if (fail_at_ == 0 || call != fail_call_) return false;
  int count = counts_[index];
  if (!path_part_.empty()) {
    // An open of another path leaves path_count_ alone, so nth counts matching opens only.
    if (path.find(path_part_) == std::string::npos) return false;
    count = ++path_count_;
  }
  if (count != fail_at_) return false;
  // Disarmed once it fires; fail_err_ stays, as the caller still has to return it.
  fail_at_ = 0;
  return true;
}

int FaultyDisk::Stat(const std::string& path, FileStatus* status) {
  if (Hit(DiskCall::kStat, path)) return fail_err_;
  return inner_->Stat(path, status);
}

int FaultyDisk::StatFollow(const std::string& path, FileStatus* status) {
  if (Hit(DiskCall::kStatFollow, path)) return fail_err_;
  return inner_->StatFollow(path, status);
}

int FaultyDisk::ListDir(const std::string& path,
                        std::vector<std::string>* names) {
  if (Hit(DiskCall::kListDir, path)) {
    // A failed listing leaves no names from an earlier one behind.
    names->clear();
    return fail_err_;
  }
  return inner_->ListDir(path, names);
}

int FaultyDisk::Open(const std::string& path, OpenMode mode,
                     uint32_t create_mode, int* handle) {
  if (Hit(DiskCall::kOpen, path)) return fail_err_;
  return inner_->Open(path, mode, create_mode, handle);
}

int FaultyDisk::StatOpen(int handle, FileStatus* status) {
  if (Hit(DiskCall::kStatOpen)) return fail_err_;
  return inner_->StatOpen(handle, status);
}

int FaultyDisk::Read(int handle, void* data, size_t size, size_t* got) {
  if (Hit(DiskCall::kRead)) {
    *got = 0;
    return fail_err_;
  }
  return inner_->Read(handle, data, size, got);
}

int FaultyDisk::Write(int handle, const void* data, size_t size,
                      size_t* written) {
  *written = 0;
  // Asked before the pending ENOSPC is looked at, so that the write which gets it is counted too.
  bool hit = Hit(DiskCall::kWrite);
  // The second half of a short write: the write after it finds the disk full, once.
  if (enospc_next_write_) {
    enospc_next_write_ = false;
    return ENOSPC;
  }
  if (!hit) return inner_->Write(handle, data, size, written);
  // An armed errno of 0 stands for a short write instead of a plain failure.
  if (fail_err_ != 0) return fail_err_;
  // Of 10 bytes, 5 reach the inner disk and the call succeeds with *written at 5. With 0 or 1 byte
  // the half is 0: nothing is written and no ENOSPC follows.
  size_t half = size / 2;
  if (half == 0) return 0;
  int err = inner_->Write(handle, data, half, written);
  if (err == 0 && *written > 0) enospc_next_write_ = true;
  return err;
}

int FaultyDisk::Sync(int handle) {
  if (Hit(DiskCall::kSync)) return fail_err_;
  return inner_->Sync(handle);
}

int FaultyDisk::SetMode(int handle, uint32_t mode) {
  if (Hit(DiskCall::kSetMode)) return fail_err_;
  return inner_->SetMode(handle, mode);
}

int FaultyDisk::SetOwner(int handle, uint32_t uid, uint32_t gid) {
  if (Hit(DiskCall::kSetOwner)) return fail_err_;
  return inner_->SetOwner(handle, uid, gid);
}

int FaultyDisk::Close(int handle) {
  // The inner handle is closed even when the call is to fail, so that none stays open; the armed
  // errno then replaces the inner result.
  bool hit = Hit(DiskCall::kClose);
  int err = inner_->Close(handle);
  return hit ? fail_err_ : err;
}

int FaultyDisk::CheckWritable(int handle) {
  if (Hit(DiskCall::kCheckWritable)) return fail_err_;
  return inner_->CheckWritable(handle);
}

int FaultyDisk::SetLease(int handle, Lease lease) {
  if (Hit(DiskCall::kSetLease)) return fail_err_;
  return inner_->SetLease(handle, lease);
}

int FaultyDisk::GetLease(int handle, Lease* lease) {
  if (Hit(DiskCall::kGetLease)) return fail_err_;
  return inner_->GetLease(handle, lease);
}

int FaultyDisk::Lock(int handle) {
  if (Hit(DiskCall::kLock)) return fail_err_;
  return inner_->Lock(handle);
}

int FaultyDisk::ReadAt(int handle, int64_t offset, void* data, size_t size,
                       size_t* got) {
  // Counted apart from Read: a failure armed for one never hits the other.
  if (Hit(DiskCall::kReadAt)) {
    *got = 0;
    return fail_err_;
  }
  return inner_->ReadAt(handle, offset, data, size, got);
}

int FaultyDisk::Exchange(const std::string& a, const std::string& b) {
  if (Hit(DiskCall::kExchange, a)) return fail_err_;
  return inner_->Exchange(a, b);
}

// An armed failure returns before the inner disk is asked, so the rename does not happen at all.
int FaultyDisk::Rename(const std::string& from, const std::string& to) {
  if (Hit(DiskCall::kRename, from)) return fail_err_;
  return inner_->Rename(from, to);
}

int FaultyDisk::Remove(const std::string& path) {
  if (Hit(DiskCall::kRemove, path)) return fail_err_;
  return inner_->Remove(path);
}

int FaultyDisk::SyncDir(const std::string& path) {
  if (Hit(DiskCall::kSyncDir, path)) return fail_err_;
  return inner_->SyncDir(path);
}

// On an armed failure *path keeps what the caller had in it.
int FaultyDisk::CurrentDir(std::string* path) {
  if (Hit(DiskCall::kCurrentDir)) return fail_err_;
  return inner_->CurrentDir(path);
}

int FaultyDisk::RealPath(const std::string& path, std::string* resolved) {
  if (Hit(DiskCall::kRealPath, path)) return fail_err_;
  return inner_->RealPath(path, resolved);
}

}  // namespace dorvane
