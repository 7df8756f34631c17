// The one-shot commands of tarvex-scan (info, pids, vin, raw) on an started session. Each
// returns 0, or 1 with `error`; what they show goes to the screen. `raw` fails when nothing
// but the request's own transmit indications came back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "j2534_client.h"
#include "output_file.h"

namespace tarvex::scan {

// Standard output as the user sees it: UTF-8, or plain ASCII where the console cannot show it.
struct Screen {
  OutputFile* out = nullptr;
  bool utf8 = true;
  bool Print(const std::string& text) const;
};

// The answer of the engine ECU (0x7E8) when it answered, else the first; null for none.
const EcuAnswer* MainAnswer(const std::vector<EcuAnswer>& answers);

int ShowInfo(ScanSession& session, const Screen& screen, std::string& error);
// The library's path and PassThruReadVersion's three texts, on a session not yet started (it
// opens the device, which the versions need, and connects no channel).
int ShowLibraryVersions(ScanSession& session, const Screen& screen, std::string& error);
int ShowPids(ScanSession& session, uint32_t timeoutMs, const Screen& screen, std::string& error);
int ShowVin(ScanSession& session, uint32_t timeoutMs, const Screen& screen, std::string& error);
int ShowRaw(ScanSession& session, const std::vector<uint8_t>& message, uint32_t timeoutMs,
            const Screen& screen, std::string& error);

}  // namespace tarvex::scan
