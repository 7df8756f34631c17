#include "interface/channel_config.h"

#include <algorithm>

namespace tarvex::interface {
namespace {

struct Parameter {
  uint32_t id;
  uint32_t ChannelConfig::*field;
  bool iso15765Only;
  uint32_t max;             // values from 0 to max
  bool alsoNotSet = false;  // 0xFFFF too: "use the value the ECU's flow control gives"
};

// DATA_RATE: one of the CAN rates, not a range.
constexpr uint32_t kCanRate = 0xFFFFFFFFu;

constexpr Parameter kParameters[] = {
    {DATA_RATE, &ChannelConfig::dataRate, false, kCanRate},
    {LOOPBACK, &ChannelConfig::loopback, false, 1},
    {BIT_SAMPLE_POINT, &ChannelConfig::bitSamplePoint, false, 100},
    {SYNC_JUMP_WIDTH, &ChannelConfig::syncJumpWidth, false, 100},
    {ISO15765_BS, &ChannelConfig::blockSize, true, 0xFF},
    {ISO15765_STMIN, &ChannelConfig::separationTime, true, 0xFF},
    {ISO15765_BS_TX, &ChannelConfig::blockSizeTx, true, 0xFF, true},
    {ISO15765_STMIN_TX, &ChannelConfig::separationTimeTx, true, 0xFF, true},
    {ISO15765_WFT_MAX, &ChannelConfig::waitFramesMax, true, 0xFF},
    {CAN_MIXED_FORMAT, &ChannelConfig::mixedFormat, true, 2},
};

// The parameter, or null when the channel's protocol does not have it.
const Parameter* Find(const ChannelConfig& config, uint32_t id) {
  for (const Parameter& parameter : kParameters) {
    if (parameter.id != id) continue;
    if (parameter.iso15765Only && config.protocol != TARVEX_PROTOCOL_ISO15765) return nullptr;
    return &parameter;
  }
  return nullptr;
}

bool InRange(const Parameter& parameter, uint32_t value) {
  if (parameter.max == kCanRate) return IsCanBaudRate(value);
  return value <= parameter.max || (parameter.alsoNotSet && value == 0xFFFF);
}

}  // namespace

bool IsCanBaudRate(uint32_t baudRate) {
  return baudRate == 125000 || baudRate == 250000 || baudRate == 500000;
}

ChannelConfig NewChannelConfig(uint32_t protocol, uint32_t baudRate) {
  ChannelConfig config;
  config.protocol = protocol;
  config.dataRate = baudRate;
  return config;
}

uint32_t RunConfigIoctl(ChannelConfig& config, uint32_t ioctlId, const SCONFIG_LIST* list,
                        SCONFIG& refused) {
  if (list == nullptr) return ERR_NULL_PARAMETER;
  if (list->NumOfParams == 0) return STATUS_NOERROR;
  if (list->ConfigPtr == nullptr) return ERR_NULL_PARAMETER;
  const SCONFIG* items = list->ConfigPtr;
  const uint32_t count = list->NumOfParams;
  // Every item is checked before any is used, so a refused list leaves no half-done change.
  for (uint32_t i = 0; i < count; ++i) {
    const Parameter* parameter = Find(config, items[i].Parameter);
    refused = items[i];
    if (parameter == nullptr) return ERR_NOT_SUPPORTED;
    if (ioctlId == SET_CONFIG && !InRange(*parameter, items[i].Value)) {
      return ERR_INVALID_IOCTL_VALUE;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const Parameter& parameter = *Find(config, items[i].Parameter);
    if (ioctlId == SET_CONFIG) {
      config.*parameter.field = items[i].Value;
    } else {
      list->ConfigPtr[i].Value = config.*parameter.field;
    }
  }
  return STATUS_NOERROR;
}

}  // namespace tarvex::interface
