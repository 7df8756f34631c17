// Trouble codes and the freeze frame: reading them from each ECU (modes 01 PID 01, 03, 07, 0A,
// 02), clearing them (mode 04), and the text tarvex-scan shows them with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "j2534_client.h"

namespace tarvex::scan {

// "P0300" for the two bytes of a code as modes 03, 07 and 0A carry them.
std::string DtcText(uint8_t high, uint8_t low);

// The codes of a mode 03, 07 or 0A answer (response byte, count byte, two bytes a code); false
// when the answer is cut short or its count disagrees with its length.
bool DecodeDtcList(const std::vector<uint8_t>& answer, std::vector<std::string>& codes);

int ShowTroubleCodes(ScanSession& session, uint32_t timeoutMs, const Screen& screen,
                     std::string& error);
// `confirm` asks the user and says whether to go on; it is not called with `yes`.
int ClearTroubleCodes(ScanSession& session, uint32_t timeoutMs, bool yes,
                      const std::function<bool(const std::string&)>& confirm, const Screen& screen,
                      std::string& error);
int ShowFreezeFrame(ScanSession& session, uint32_t timeoutMs, const Screen& screen,
                    std::string& error);

}  // namespace tarvex::scan
