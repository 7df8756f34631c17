#include "interface/channel_list.h"

#include <algorithm>

namespace tarvex::interface {

void ChannelList::Reset() {
  const platform::MutexLock lock(mutex_);
  Channels.clear();
  channelConfigs_.clear();
  FirstChannel = 0;
  NextChannelId = 2;
}

void ChannelList::Release() {
  const platform::MutexLock lock(mutex_);
  Channels.clear();
  channelConfigs_.clear();
}

uint32_t ChannelList::Connect(uint32_t protocol, uint32_t baudRate) {
  const platform::MutexLock lock(mutex_);
  return AddChannel(protocol, baudRate);
}

uint32_t ChannelList::AddChannel(uint32_t protocol, uint32_t baudRate) {
  const uint32_t id = NextChannelId++;
  if (FirstChannel == 0) FirstChannel = id;
  channelConfigs_[id] = NewChannelConfig(protocol, baudRate);
  Channels.push_back(id);
  return id;
}

uint32_t ChannelList::ConnectOnly(uint32_t protocol, uint32_t baudRate) {
  const platform::MutexLock lock(mutex_);
  for (const auto& [id, config] : channelConfigs_) {
    if (config.protocol == protocol) return 0;
  }
  return AddChannel(protocol, baudRate);
}

bool ChannelList::Disconnect(uint32_t channelId) {
  const platform::MutexLock lock(mutex_);
  auto it = std::find(Channels.begin(), Channels.end(), channelId);
  if (it == Channels.end()) return false;
  Channels.erase(it);
  channelConfigs_.erase(channelId);
  if (Channels.empty()) FirstChannel = 0;
  return true;
}

bool ChannelList::IsConnected(uint32_t channelId) const {
  const platform::MutexLock lock(mutex_);
  return std::find(Channels.begin(), Channels.end(), channelId) != Channels.end();
}

bool ChannelList::IsConnectedOrNone(uint32_t channelId) const {
  const platform::MutexLock lock(mutex_);
  return Channels.empty() ||
         std::find(Channels.begin(), Channels.end(), channelId) != Channels.end();
}

uint32_t ChannelList::First() const {
  const platform::MutexLock lock(mutex_);
  return FirstChannel;
}

uint32_t ChannelList::Protocol(uint32_t channelId) const {
  const platform::MutexLock lock(mutex_);
  const auto found = channelConfigs_.find(channelId);
  return found == channelConfigs_.end() ? 0 : found->second.protocol;
}

uint32_t ChannelList::ConfigIoctl(uint32_t channelId, uint32_t ioctlId, SCONFIG_LIST* list,
                                  SCONFIG& refused) {
  const platform::MutexLock lock(mutex_);
  const auto found = channelConfigs_.find(channelId);
  if (found == channelConfigs_.end()) return ERR_INVALID_CHANNEL_ID;
  return RunConfigIoctl(found->second, ioctlId, list, refused);
}

bool ChannelList::LoopbackOn(uint32_t channelId) const {
  const platform::MutexLock lock(mutex_);
  const auto found = channelConfigs_.find(channelId);
  return found != channelConfigs_.end() && found->second.loopback != 0;
}

}  // namespace tarvex::interface
