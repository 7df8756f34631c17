// An SCONFIG_LIST as an application hands it to GET_CONFIG or SET_CONFIG in the standard mode,
// and the loopback echo of a written message.
//
// Input: a protocol byte (even: CAN, odd: ISO 15765), an I/O control byte (even: GET_CONFIG, odd:
// SET_CONFIG), then SCONFIG items of 8 bytes (Parameter, Value, least significant byte first).
// The same bytes, from the third on, also stand for a written message's data.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "engine/request_engine.h"
#include "fuzz_support.h"
#include "interface/channel_config.h"

namespace {

using tarvex::fuzz::Check;
using tarvex::interface::ChannelConfig;

uint32_t Le32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool Same(const ChannelConfig& a, const ChannelConfig& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whatever was set, each parameter holds a value J2534-1 allows.
void CheckRanges(const ChannelConfig& c) {
  Check(c.loopback <= 1 && c.bitSamplePoint <= 100 && c.syncJumpWidth <= 100);
  Check(c.blockSize <= 0xFF && c.separationTime <= 0xFF && c.waitFramesMax <= 0xFF);
  Check(c.blockSizeTx <= 0xFF || c.blockSizeTx == 0xFFFF);
  Check(c.separationTimeTx <= 0xFF || c.separationTimeTx == 0xFFFF);
  Check(c.mixedFormat <= 2);
  Check(tarvex::interface::IsCanBaudRate(c.dataRate));
}

void CheckEcho(const uint8_t* data, size_t size) {
  static PASSTHRU_MSG msg;
  std::memset(&msg, 0, sizeof msg);
  msg.DataSize = size >= 4 ? Le32(data) : 0;
  const size_t bytes = size < sizeof msg.Data ? size : sizeof msg.Data;
  std::memcpy(msg.Data, data, bytes);
  for (const bool loopback : {false, true}) {
    PASSTHRU_MSG out{};
    tarvex::engine::TransmitEcho(msg, loopback, 7).CopyTo(out);
    Check(out.DataSize <= sizeof out.Data && out.Timestamp == 7);
    Check(out.RxStatus == (loopback ? TX_MSG_TYPE : (TX_MSG_TYPE | TX_INDICATION)));
    Check(std::memcmp(out.Data, msg.Data, out.DataSize) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t protocol = (data[0] & 1) != 0 ? TARVEX_PROTOCOL_ISO15765 : TARVEX_PROTOCOL_CAN;
  const uint32_t ioctl = (data[1] & 1) != 0 ? SET_CONFIG : GET_CONFIG;
  std::vector<SCONFIG> items;
  for (size_t at = 2; at + 8 <= size; at += 8)
    items.push_back({Le32(data + at), Le32(data + at + 4)});

  ChannelConfig config = tarvex::interface::NewChannelConfig(protocol, 500000);
  const ChannelConfig before = config;
  SCONFIG_LIST list{static_cast<uint32_t>(items.size()), items.data()};
  SCONFIG refused{};
  const uint32_t rc = tarvex::interface::RunConfigIoctl(config, ioctl, &list, refused);
  Check(rc == STATUS_NOERROR || rc == ERR_NOT_SUPPORTED || rc == ERR_INVALID_IOCTL_VALUE);
  if (rc != STATUS_NOERROR || ioctl == GET_CONFIG) Check(Same(config, before));
  CheckRanges(config);

  if (rc == STATUS_NOERROR && ioctl == SET_CONFIG) {
    // Read back, each parameter as the last item that named it set it.
    std::map<uint32_t, uint32_t> last;
    for (const SCONFIG& item : items) last[item.Parameter] = item.Value;
    std::vector<SCONFIG> back = items;
    SCONFIG_LIST again{static_cast<uint32_t>(back.size()), back.data()};
    Check(tarvex::interface::RunConfigIoctl(config, GET_CONFIG, &again, refused) == STATUS_NOERROR);
    for (const SCONFIG& item : back) Check(item.Value == last[item.Parameter]);
  }
  CheckEcho(data + 2, size - 2);
  return 0;
}
