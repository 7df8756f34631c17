// Reaches into a Library for tests: the owners of its state.
#pragma once

#include "interface/library.h"
#include "interface/receive_queues.h"

namespace tarvex {

class LibraryTestPeer {
 public:
  static interface::ReceiveQueues& Queues(Library& library) { return library.queues_; }
};

}  // namespace tarvex
