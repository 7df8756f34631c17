// The device's command line as the engine sees it: one command out, its answer text back.
#pragma once

#include <cstdint>
#include <string>

namespace tarvex::link {

class CommandChannel {
 public:
  virtual ~CommandChannel() = default;

  // Sends `command` (nothing when it is empty: the call only collects the next answer) and
  // waits up to `timeoutMs` for the answer up to the prompt. False, with `answer` empty, when
  // nothing could be sent or no complete answer came.
  virtual bool RunCommand(const std::string& command, uint32_t timeoutMs, std::string& answer) = 0;
};

}  // namespace tarvex::link
