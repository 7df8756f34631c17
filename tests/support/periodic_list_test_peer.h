// Looks into a periodic list for tests, each read under the lock that guards it.
#pragma once

#include "interface/periodic_list.h"

namespace tarvex::interface {

class PeriodicListTestPeer {
 public:
  static bool Empty(PeriodicList& list) {
    const platform::MutexLock lock(list.mutex_);
    return list.Periodics.empty();
  }
  // Whether a stop of every entry is under way.
  static bool ClearUnderWay(PeriodicList& list) {
    const platform::MutexLock lock(list.mutex_);
    return list.periodicClears_ > 0;
  }
  static int WorkersRunning(PeriodicList& list) {
    const platform::MutexLock lock(list.workersMutex_);
    return list.workersRunning_;
  }
};

}  // namespace tarvex::interface
