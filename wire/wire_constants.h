// Values that the library and the device firmware must share. docs/protocol.md lists them for
// firmware authors.
#pragma once

#include <cstdint>

namespace tarvex::wire {

// The ids a device presents and the library looks for unless the INI names others.
inline constexpr uint16_t kDefaultVendorId = 0x1209;
inline constexpr uint16_t kDefaultProductId = 0x1001;

// The direction constants, the labels and the filler keep the names the protocol's description
// gives them, so that a reader finds them by those names.
inline constexpr uint8_t DirHostToDevice = 0x48;
inline constexpr uint8_t DirDeviceToHost = 0x44;

inline constexpr uint8_t LabelDeviceProof = 0x01;
inline constexpr uint8_t LabelHostProof = 0x02;
inline constexpr uint8_t LabelSessionKey = 0x03;
inline constexpr uint8_t LabelRecordTag = 0x04;

inline constexpr uint8_t KdfFiller[4] = {0x54, 0x56, 0x4B, 0x31};

// Handshake message types.
inline constexpr uint8_t kMsgHello = 0x10;
inline constexpr uint8_t kMsgDeviceNonce = 0x11;
inline constexpr uint8_t kMsgHostNonce = 0x20;
inline constexpr uint8_t kMsgDeviceProof = 0x21;
inline constexpr uint8_t kMsgHostProof = 0x22;
inline constexpr uint8_t kMsgAck = 0x23;

// Record types.
inline constexpr uint8_t kHostRecord = 0x30;
inline constexpr uint8_t kDeviceRecord = 0x31;
inline constexpr uint8_t kDeviceLocked = 0x7F;

inline constexpr uint32_t kMaxRecordText = 243;
inline constexpr uint32_t kMaxRecordSize = 257;
// A handshake message is its type, one length byte and at most this many payload bytes.
inline constexpr uint32_t kMaxHandshakePayload = 255;

// The three messages that are always the same bytes: the host's hello (no payload), the
// device's acknowledgement (payload 0x00: accepted) and its notice that it locked the session.
inline constexpr uint8_t kHelloMessage[2] = {kMsgHello, 0x00};
inline constexpr uint8_t kAckMessage[3] = {kMsgAck, 0x01, 0x00};
inline constexpr uint8_t kLockedNotice[3] = {kDeviceLocked, 0x01, 0x00};

}  // namespace tarvex::wire
