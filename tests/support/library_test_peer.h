// Reaches into a Library for tests: the owners of its state and the parts it is built from.
#pragma once

#include "config/last_error.h"
#include "config/settings.h"
#include "config/trace_log.h"
#include "engine/answer_cache.h"
#include "interface/library.h"
#include "interface/periodic_list.h"
#include "interface/receive_queues.h"
#include "interface/transmit_queue.h"
#include "link/device_io_gate.h"
#include "link/hid_link.h"

namespace tarvex {

class LibraryTestPeer {
 public:
  static interface::ReceiveQueues& Queues(Library& library) { return library.queues_; }
  static interface::PeriodicList& Periodics(Library& library) { return library.periodics_; }
  static interface::TransmitQueue& Transmit(Library& library) { return library.transmit_; }
  static config::Settings& Settings(Library& library) { return library.settings_; }
  static config::TraceLog& Log(Library& library) { return library.log_; }
  static config::LastError& LastError(Library& library) { return library.lastError_; }
  static link::DeviceIoGate& IoGate(Library& library) { return library.ioGate_; }
  static link::HidLink& Link(Library& library) { return library.link_; }
  static engine::AnswerCache& Cache(Library& library) { return library.cache_; }
};

}  // namespace tarvex
