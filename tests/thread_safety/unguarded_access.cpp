// Compiled by the thread-safety tests only, never linked: a read of a field
// guarded by a Mutex. Without DORVANE_LOCKED the read takes no lock, and
// clang's -Wthread-safety -Werror must refuse it; with it, the same read
// under a MutexLock must compile.
#include "platform/mutex.h"

namespace {

class Counter {
 public:
  int Read() {
#ifdef DORVANE_LOCKED
    dorvane::MutexLock lock(&mu_);
#endif
    return count_;
  }

 private:
  dorvane::Mutex mu_;
  int count_ DORVANE_GUARDED_BY(mu_) = 0;
};

}  // namespace

int main() {
  Counter counter;
  return counter.Read();
}
