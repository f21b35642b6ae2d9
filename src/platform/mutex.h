// A mutex and its scoped lock that clang's thread-safety analysis can check
// (-Wthread-safety): libstdc++'s std::mutex carries no capability attribute,
// so a field cannot be declared GUARDED_BY one. With another compiler the
// annotations are empty and these are std::mutex and std::unique_lock.
#ifndef DORVANE_PLATFORM_MUTEX_H_
#define DORVANE_PLATFORM_MUTEX_H_

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define DORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define DORVANE_THREAD_ANNOTATION(x)
#endif

// A type that is a capability (a mutex).
#define DORVANE_CAPABILITY(name) DORVANE_THREAD_ANNOTATION(capability(name))
// An object that holds a capability for its lifetime.
#define DORVANE_SCOPED_CAPABILITY DORVANE_THREAD_ANNOTATION(scoped_lockable)
// A field that may be read or written only while mu is held.
#define DORVANE_GUARDED_BY(mu) DORVANE_THREAD_ANNOTATION(guarded_by(mu))
// A function that must be called with the capabilities held.
#define DORVANE_REQUIRES(...) \
  DORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that must be called without them (it takes them itself).
#define DORVANE_EXCLUDES(...) \
  DORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define DORVANE_ACQUIRE(...) \
  DORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define DORVANE_RELEASE(...) \
  DORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace dorvane {

class DORVANE_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() DORVANE_ACQUIRE() { mu_.lock(); }
  void Unlock() DORVANE_RELEASE() { mu_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mu_;
};

// Holds a Mutex from its construction to its destruction; Unlock and Lock
// let it go for a while, and Wait sleeps on a condition without it.
class DORVANE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mu) DORVANE_ACQUIRE(mu) : lock_(mu->mu_) {}
  ~MutexLock() DORVANE_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() DORVANE_RELEASE() { lock_.unlock(); }
  void Lock() DORVANE_ACQUIRE() { lock_.lock(); }
  // Sleeps until condition is notified (or wakes spuriously), the mutex let
  // go meanwhile and held again on return: call it in a loop that tests
  // what it waits for.
  void Wait(std::condition_variable& condition) { condition.wait(lock_); }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace dorvane

#endif  // DORVANE_PLATFORM_MUTEX_H_
