// Asking the device for the current value, with stale-answer retries and the cache fallback.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/hex_bytes.h"
#include "engine/request_engine.h"

namespace tarvex::engine {

uint32_t RequestEngine::RunLiveQuery(uint8_t mode, uint8_t pid, uint8_t (&answer)[128]) {
  char command[8];
  // Mode 1 and pid 0x0C give the command "010C".
  std::snprintf(command, sizeof command, "%02X%02X", mode, pid);
  log_.Trace("[exec] req mode=0x%02lX pid=0x%02lX -> cmd '%s'\n", static_cast<unsigned long>(mode),
             static_cast<unsigned long>(pid), command);
  // A positive answer starts with mode + 0x40 followed by the pid.
  const uint8_t expected[2] = {static_cast<uint8_t>(mode + 0x40), pid};

  std::string text;
  bool accepted = false;
  for (int attempt = 1; attempt <= 3 && !accepted; ++attempt) {
    // Later attempts send nothing: they read the answers that follow a stale one.
    if (!channel_.RunCommand(attempt == 1 ? command : "", attempt == 1 ? 1000 : 500, text)) break;
    // An empty, error or no-data answer stops the retries and goes straight to the cache.
    if (text.empty() || text.find("ERROR") != std::string::npos ||
        text.find("NO DATA") != std::string::npos) {
      break;  // "DATA ERROR" contains "ERROR"
    }
    uint8_t bytes[64];
    const uint32_t count = ParseHexBytes(text, bytes, sizeof bytes);
    // The answer is accepted if the header pair appears anywhere in the parsed bytes, since other
    // bytes may come before it.
    for (uint32_t i = 0; i + 1 < count && !accepted; ++i) {
      accepted = bytes[i] == expected[0] && bytes[i + 1] == expected[1];
    }
    if (!accepted) {
      log_.Trace("[exec] stale answer '%s' for cmd '%s' -> discard, retry\n", text.c_str(),
                 command);
    }
  }

  if (accepted) {
    // The accepted text is reparsed into the full 128-byte answer buffer.
    uint32_t count = ParseHexBytes(text, answer, sizeof answer);
    uint32_t start = 0;
    // Skips to the header pair. For "03 41 0C 1A F8", start becomes 1, and the answer "41 0C 1A
    // F8" is 4 bytes.
    while (start + 1 < count &&
           !(answer[start] == expected[0] && answer[start + 1] == expected[1])) {
      ++start;
    }
    count -= start;
    std::memmove(answer, answer + start, count);
    // Only answers of at most 32 bytes are stored in the cache.
    if (count <= 32) cache_.StoreAnswer(mode, pid, answer, count);
    return count;
  }

  // No accepted answer came from the device, so the last cached answer stands in.
  const uint32_t cached = cache_.LookupCachedAnswer(mode, pid, answer, sizeof answer);
  if (cached > 0) {
    log_.Trace("[exec] stm32 gave no new value -> reuse cached (%d bytes)\n",
               static_cast<int>(cached));
    return cached;
  }
  log_.Trace("[exec] stm32 gave no data and no cache -> skip frame\n");
  return 0;
}

}  // namespace tarvex::engine
