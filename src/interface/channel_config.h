// The configuration of one connected channel, as GET_CONFIG and SET_CONFIG of the standard mode
// read and write it.
#pragma once

#include <cstdint>

#include "tarvex/j2534.h"

namespace tarvex::interface {

// The J2534-1 defaults; DATA_RATE starts as the connect's baud rate. Nothing here changes how
// requests are answered except LOOPBACK: there is no bus to time.
struct ChannelConfig {
  uint32_t protocol = 0;
  uint32_t dataRate = 0;
  uint32_t loopback = 0;
  uint32_t bitSamplePoint = 80;
  uint32_t syncJumpWidth = 15;
  uint32_t blockSize = 0;
  uint32_t separationTime = 0;
  uint32_t blockSizeTx = 0xFFFF;
  uint32_t separationTimeTx = 0xFFFF;
  uint32_t waitFramesMax = 0;
  uint32_t mixedFormat = 0;
};

ChannelConfig NewChannelConfig(uint32_t protocol, uint32_t baudRate);

// GET_CONFIG or SET_CONFIG on `config` with the caller's SCONFIG_LIST; returns a J2534-1 code. A
// SET_CONFIG list with one parameter the protocol lacks, or one value out of range, changes
// nothing; `refused` gets the item it is about. DATA_RATE takes the rates a CAN bus of the
// channel's protocol runs at (those PassThruConnect accepts in the standard mode).
uint32_t RunConfigIoctl(ChannelConfig& config, uint32_t ioctlId, const SCONFIG_LIST* list,
                        SCONFIG& refused);

// The baud rates J2534-1 gives CAN and ISO 15765: 125000, 250000 and 500000.
bool IsCanBaudRate(uint32_t baudRate);

}  // namespace tarvex::interface
