// tarvex-scan live: the PIDs read round after round; every sample is written as it comes (a CSV
// row, a JSON line), and after each round the table is shown.
#pragma once

#include <string>

#include "command_line.h"
#include "commands.h"
#include "guarded_run.h"
#include "j2534_client.h"
#include "output_file.h"

namespace tarvex::scan {

struct LiveOutputs {
  const Screen* table = nullptr;  // null: no table (standard output carries the samples)
  bool redraw = false;            // draw the table in place (an interactive terminal)
  OutputFile* csv = nullptr;
  OutputFile* json = nullptr;
};

// Ends after `count` rounds, when `duration` is over (also within a round: a request never
// waits past it), or when `control.stop` is set; 0 then. 1 with `error` when a library call or a
// write fails. A stopped round ends after its last whole sample.
int RunLive(ScanSession& session, const LiveOptions& options, uint32_t timeoutMs,
            JobControl& control, const LiveOutputs& outputs, std::string& error);

}  // namespace tarvex::scan
