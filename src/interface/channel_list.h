// The connected channels of the opened device: their ids in the order of connection (`Channels`),
// the first of them (`FirstChannel`, the one that takes filters), the id the next connect gets,
// and each channel's configuration. Application threads use it at once, so it has a lock of its
// own, taken by each function for its whole step and never held across a call out.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "interface/channel_config.h"
#include "platform/annotated_mutex.h"
#include "tarvex/j2534.h"

namespace tarvex::interface {

class ChannelList {
 public:
  ChannelList() = default;
  ChannelList(const ChannelList&) = delete;
  ChannelList& operator=(const ChannelList&) = delete;

  // A new open: no channels, and the next connect gets id 2.
  void Reset() TARVEX_EXCLUDES(mutex_);
  // Unloading: the channels and their configurations are let go; the counters stay.
  void Release() TARVEX_EXCLUDES(mutex_);

  // Connects a channel of `protocol` at `baudRate` and returns its id; the first channel
  // connected while none is becomes FirstChannel.
  uint32_t Connect(uint32_t protocol, uint32_t baudRate) TARVEX_EXCLUDES(mutex_);
  // The same, unless a channel of `protocol` is connected: then 0, and nothing changes.
  uint32_t ConnectOnly(uint32_t protocol, uint32_t baudRate) TARVEX_EXCLUDES(mutex_);
  // False when `channelId` is not connected. FirstChannel stays until no channel is left.
  bool Disconnect(uint32_t channelId) TARVEX_EXCLUDES(mutex_);
  bool IsConnected(uint32_t channelId) const TARVEX_EXCLUDES(mutex_);
  // True also when no channel is connected at all.
  bool IsConnectedOrNone(uint32_t channelId) const TARVEX_EXCLUDES(mutex_);
  // 0 when no channel is connected.
  uint32_t First() const TARVEX_EXCLUDES(mutex_);
  // The ProtocolID of a connected channel; 0 when it is not connected.
  uint32_t Protocol(uint32_t channelId) const TARVEX_EXCLUDES(mutex_);

  // GET_CONFIG or SET_CONFIG on the channel's configuration with the caller's SCONFIG_LIST;
  // ERR_INVALID_CHANNEL_ID when the channel is not connected. `refused` gets the item that a
  // refusal is about.
  uint32_t ConfigIoctl(uint32_t channelId, uint32_t ioctlId, SCONFIG_LIST* list, SCONFIG& refused)
      TARVEX_EXCLUDES(mutex_);
  // Whether the channel's LOOPBACK is on; false for a channel not connected.
  bool LoopbackOn(uint32_t channelId) const TARVEX_EXCLUDES(mutex_);

 private:
  uint32_t AddChannel(uint32_t protocol, uint32_t baudRate) TARVEX_REQUIRES(mutex_);

  mutable platform::Mutex mutex_;
  uint32_t FirstChannel TARVEX_GUARDED_BY(mutex_) = 0;
  uint32_t NextChannelId TARVEX_GUARDED_BY(mutex_) = 0;
  std::vector<uint32_t> Channels TARVEX_GUARDED_BY(mutex_);
  std::map<uint32_t, ChannelConfig> channelConfigs_ TARVEX_GUARDED_BY(mutex_);
};

}  // namespace tarvex::interface
