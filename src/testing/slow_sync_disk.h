// A Disk that passes every call on to another, each sync taking at least a
// disk's time, on its steady clock too: the tests that need syncs worth
// overlapping, on the memory disk, whose own syncs (and clock) take no time.
#ifndef DORVANE_TESTING_SLOW_SYNC_DISK_H_
#define DORVANE_TESTING_SLOW_SYNC_DISK_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/forwarding_disk.h"

namespace dorvane {

class SlowSyncDisk : public ForwardingDisk {
 public:
  using ForwardingDisk::ForwardingDisk;
  int Sync(int handle) override {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    slept_ns_.fetch_add(200'000, std::memory_order_relaxed);
    return ForwardingDisk::Sync(handle);
  }
  int64_t SteadyNs() override {
    return ForwardingDisk::SteadyNs() +
           slept_ns_.load(std::memory_order_relaxed);
  }

 private:
  std::atomic<int64_t> slept_ns_{0};
};

}  // namespace dorvane

#endif  // DORVANE_TESTING_SLOW_SYNC_DISK_H_
