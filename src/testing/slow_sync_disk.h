// A Disk that passes every call on to another, each sync taking at least a
// disk's time: the tests that need syncs worth overlapping, on the memory
// disk, whose own syncs cost nothing.
#ifndef DORVANE_TESTING_SLOW_SYNC_DISK_H_
#define DORVANE_TESTING_SLOW_SYNC_DISK_H_

#include <chrono>
#include <thread>

#include "testing/forwarding_disk.h"

namespace dorvane {

class SlowSyncDisk : public ForwardingDisk {
 public:
  using ForwardingDisk::ForwardingDisk;
  int Sync(int handle) override {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return ForwardingDisk::Sync(handle);
  }
};

}  // namespace dorvane

#endif  // DORVANE_TESTING_SLOW_SYNC_DISK_H_
