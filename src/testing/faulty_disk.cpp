// Each call is counted (through the forwarding base's hooks) and then either
// forwarded to the inner disk or, when it is the armed one, answered with
// the armed errno.
#include "testing/faulty_disk.h"

#include <cerrno>
#include <cstddef>

namespace dorvane {

// Without a path_part the fault is matched against the running total in counts_, so the target is
// made absolute here: after 5 calls, nth 2 means total 7. With one, path_count_ starts again from
// 0 and nth is used as it is. An armed fail_at_ is at least 1, which leaves 0 free to mean
// disarmed.
void FaultyDisk::FailNth(DiskCall call, int nth, int err,
                         const std::string& path_part, int times) {
  const std::lock_guard<std::mutex> guard(mutex_);
  fail_call_ = call;
  fail_err_ = err;
  fail_times_ = times;
  path_part_ = path_part;
  path_count_ = 0;
  if (nth <= 0 || times <= 0) {
    fail_at_ = 0;
  } else if (!path_part_.empty()) {
    fail_at_ = nth;  // counted in path_count_ from now on
  } else {
    fail_at_ = counts_[static_cast<int>(call)] + nth;
  }
}

// Hit calls which with mutex_ held, so which must not use this disk: the mutex is not recursive.
// Rules are tried in the order they were added, ahead of the FailNth fault.
void FaultyDisk::FailEvery(DiskCall call, int err,
                           std::function<bool(const std::string& path)> which) {
  const std::lock_guard<std::mutex> guard(mutex_);
  rules_.push_back(Rule{call, err, std::move(which)});
}

void FaultyDisk::BeforeNth(DiskCall call, int nth, std::function<void()> action,
                           const std::string& path_part) {
  if (nth <= 0) return;
  const std::lock_guard<std::mutex> guard(mutex_);
  const int at =
      path_part.empty() ? counts_[static_cast<int>(call)] + nth : nth;
  hooks_.push_back(Hook{call, at, std::move(action), path_part});
}

int FaultyDisk::Count(DiskCall call) const {
  const std::lock_guard<std::mutex> guard(mutex_);
  return counts_[static_cast<int>(call)];
}

int FaultyDisk::Failures() const {
  const std::lock_guard<std::mutex> guard(mutex_);
  return failures_;
}

bool FaultyDisk::Hit(DiskCall call, const std::string& path, int* err) {
  const int index = static_cast<int>(call);
  std::function<void()> action;
  int count = 0;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    count = ++counts_[index];
    // Every hook counts the call; the first that is due runs.
    size_t due = hooks_.size();
    for (size_t i = 0; i < hooks_.size(); ++i) {
      Hook& hook = hooks_[i];
      if (hook.Call != call) continue;
      // Seen goes up only when the path matches, since && stops at the first false part.
      const bool now = hook.PathPart.empty()
                           ? hook.At == count
                           : path.find(hook.PathPart) != std::string::npos &&
                                 ++hook.Seen == hook.At;
      if (now && due == hooks_.size()) due = i;
    }
    if (due < hooks_.size()) {
      // Taken off the list before it runs, so calls the action makes on this disk cannot start it
      // again.
      action = std::move(hooks_[due].Action);
      hooks_.erase(hooks_.begin() + static_cast<std::ptrdiff_t>(due));
    }
  }
  // Outside the lock: the action may use this disk.
  if (action) action();
  // The action may have made calls of its own; count still holds the number this call got above,
  // so they do not shift it.
  const std::lock_guard<std::mutex> guard(mutex_);
  for (const Rule& rule : rules_) {
    if (rule.Call == call && rule.Which(path)) {
      *err = rule.Err;
      ++failures_;
      return true;
    }
  }
  if (fail_at_ == 0 || call != fail_call_) return false;
  if (!path_part_.empty()) {
    if (path.find(path_part_) == std::string::npos) return false;
    count = ++path_count_;
  }
  if (count != fail_at_) return false;
  *err = fail_err_;
  ++failures_;
  // With nth 2 and times 3, fail_at_ goes 2, 3, 4 as those calls fail, then 0.
  if (--fail_times_ > 0) {
    ++fail_at_;  // the next counted call fails too
  } else {
    fail_at_ = 0;
  }
  return true;
}

// A handle without a recorded path gives an empty path: the call still counts, but no path_part
// matches it.
bool FaultyDisk::HitOn(DiskCall call, int handle, int* err) {
  std::string path;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    const auto found = handle_paths_.find(handle);
    if (found != handle_paths_.end()) path = found->second;
  }
  return Hit(call, path, err);
}

int FaultyDisk::Open(const std::string& path, OpenMode mode,
                     uint32_t create_mode, int* handle) {
  const int err = ForwardingDisk::Open(path, mode, create_mode, handle);
  if (err == 0) {
    const std::lock_guard<std::mutex> guard(mutex_);
    handle_paths_[*handle] = path;
  }
  return err;
}

int FaultyDisk::Write(int handle, const void* data, size_t size,
                      size_t* written) {
  *written = 0;
  int fail_err = 0;
  // HitOn is asked here and the bytes go straight to inner(), because a hit with errno 0 must
  // become a short write.
  const bool hit = HitOn(DiskCall::kWrite, handle, &fail_err);
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (enospc_next_write_) {
      enospc_next_write_ = false;
      return ENOSPC;
    }
  }
  if (!hit) return inner()->Write(handle, data, size, written);
  if (fail_err != 0) return fail_err;
  // 8192 bytes store 4096 and set up the ENOSPC; 1 byte stores none, reports 0 written and sets up
  // nothing.
  size_t half = size / 2;
  if (half == 0) return 0;
  int err = inner()->Write(handle, data, half, written);
  if (err == 0 && *written > 0) {
    const std::lock_guard<std::mutex> guard(mutex_);
    enospc_next_write_ = true;
  }
  return err;
}

// The path is dropped only after the forwarded call, since HitOn needs it to match a fault on the
// close itself.
int FaultyDisk::Close(int handle) {
  const int err = ForwardingDisk::Close(handle);
  const std::lock_guard<std::mutex> guard(mutex_);
  handle_paths_.erase(handle);
  return err;
}

}  // namespace dorvane
