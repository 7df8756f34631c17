// A mutex that clang's thread-safety analysis can follow: what a lock guards is stated with
// TARVEX_GUARDED_BY at the member, what a function needs with TARVEX_REQUIRES, and the clang-tsa
// preset turns every breach into a compile error. Other compilers see plain std::mutex use.
#pragma once

#include <mutex>

#if defined(__clang__)
#define TARVEX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TARVEX_THREAD_ANNOTATION(x)
#endif

#define TARVEX_CAPABILITY(name) TARVEX_THREAD_ANNOTATION(capability(name))
#define TARVEX_SCOPED_CAPABILITY TARVEX_THREAD_ANNOTATION(scoped_lockable)
#define TARVEX_GUARDED_BY(lock) TARVEX_THREAD_ANNOTATION(guarded_by(lock))
#define TARVEX_PT_GUARDED_BY(lock) TARVEX_THREAD_ANNOTATION(pt_guarded_by(lock))
#define TARVEX_ACQUIRED_BEFORE(...) TARVEX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define TARVEX_REQUIRES(...) TARVEX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TARVEX_EXCLUDES(...) TARVEX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TARVEX_ACQUIRE(...) TARVEX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TARVEX_RELEASE(...) TARVEX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TARVEX_TRY_ACQUIRE(...) TARVEX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TARVEX_RETURN_CAPABILITY(lock) TARVEX_THREAD_ANNOTATION(lock_returned(lock))

namespace tarvex::platform {

class MutexLock;

class TARVEX_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() TARVEX_ACQUIRE() { mutex_.lock(); }
  void unlock() TARVEX_RELEASE() { mutex_.unlock(); }
  bool try_lock() TARVEX_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope. Native() is for condition-variable waits, which let it go and
// take it again before they return.
class TARVEX_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) TARVEX_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() TARVEX_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  std::unique_lock<std::mutex>& Native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace tarvex::platform
