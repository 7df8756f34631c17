/*
 * Checks the host side of the secure handshake against a simulated responder joined by a pipe, on
 * a manual clock near the 32-bit wrap. A table of cases changes replies, delays, writes or crypto
 * failures. Each case checks whether the link ends up established, how much clock time passed, and
 * that the session state is reset. For successful cases, Derive recomputes the session key and
 * host proof from the recorded traffic alone. Further tests cover fresh nonces, the message reader
 * with scripted chunks, and sealed records both ways with sequence counters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "native_crypto.h"
#include "platform/manual_clock.h"
#include "secure/primitives.h"
#include "secure/secure_link.h"
#include "secure_pipe.h"
#include "sim/secure_responder.h"
#include "spy_crypto.h"
#include "support/secure_link_test_peer.h"
#include "support/secure_text.h"
#include "wire/wire_constants.h"

namespace tarvex::secure {
namespace {

using testing::Bytes;
using testing::NativeCrypto;
using testing::SecurePipe;
using testing::SpyCrypto;

// The handshake's per-message timeout in ms; cases expect time-outs to cost exactly this much
// clock time.
constexpr uint32_t kTimeout = 500;
const uint8_t kMasterKey[16] = {0x8C, 0x2F, 0xB0, 0x28, 0xDA, 0x68, 0xB9, 0xA9,
                                0x60, 0x4F, 0xCF, 0xF4, 0xA6, 0x47, 0x42, 0x30};
// kOtherKey differs from kMasterKey only in its last byte, so the two sides derive different keys.
const uint8_t kOtherKey[16] = {0x8C, 0x2F, 0xB0, 0x28, 0xDA, 0x68, 0xB9, 0xA9,
                               0x60, 0x4F, 0xCF, 0xF4, 0xA6, 0x47, 0x42, 0x31};

// Host and device joined by a pipe, on a clock just short of the 32-bit wrap.
struct World {
  // Host and device get the same master key; only the "another master key" case changes the
  // device's.
  World() {
    device.SetMasterKey(kMasterKey);
    std::memcpy(secure::SecureLinkTestPeer::Session(link).MasterKey, kMasterKey, 16);
  }
  bool Handshake() {
    return link.RunHandshake(&SecurePipe::Write, &SecurePipe::Read, &pipe, kTimeout);
  }

  // Members are initialized in declaration order, and later ones hold references to earlier ones
  // (spy to real, link to spy and clock, pipe to clock and device), so this order must be kept.
  NativeCrypto real;
  SpyCrypto spy{real};
  NativeCrypto deviceCrypto;
  // 0xFFFFFF00 is 256 ms before the wrap, so any 500 ms deadline passes through zero.
  platform::ManualClock clock{0xFFFFFF00u};
  SecureLink link{spy, clock};
  sim::SecureResponder device{deviceCrypto};
  SecurePipe pipe{clock, device};
};

Bytes Take(const uint8_t* bytes, size_t n) {
  return Bytes(bytes, bytes + n);
}

bool AllZero(const uint8_t* bytes, size_t n) {
  return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

// The session key and host proof the handshake recorded in the pipe must have, derived here
// from the traffic alone.
struct Expected {
  Bytes sessionKey;
  Bytes hostProof;
};

// hostWrites[1] is 0x20 0x10 plus the 16-byte host nonce. deviceReplies[1] is 0x21 0x20, then 16
// random bytes, then the 16-byte proof. deviceReplies[0] carries the 12-byte device nonce after
// its two header bytes.
Expected Derive(platform::Crypto& crypto, const SecurePipe& pipe) {
  const Bytes& nonceMessage = pipe.deviceReplies.at(0);
  const Bytes& proofMessage = pipe.deviceReplies.at(1);
  const Bytes hostNonce(pipe.hostWrites.at(1).begin() + 2, pipe.hostWrites.at(1).end());
  const Bytes deviceRandom(proofMessage.begin() + 2, proofMessage.begin() + 18);
  uint8_t block[16];
  // The AES block is the 12-byte device nonce followed by the 4 KDF filler bytes; its encryption
  // under the master key is the handshake key.
  std::memcpy(block, nonceMessage.data() + 2, 12);
  std::memcpy(block + 12, wire::KdfFiller, 4);
  uint8_t handshakeKey[16];
  EXPECT_TRUE(crypto.AesEncryptBlock(kMasterKey, block, handshakeKey));
  // Each value is the first 16 bytes of HMAC-SHA256, keyed with the handshake key, over a label
  // byte and two 16-byte fields.
  auto mac16 = [&](uint8_t label, const Bytes& a, const Bytes& b) {
    const platform::HmacPart parts[] = {{&label, 1}, {a.data(), 16}, {b.data(), 16}};
    uint8_t mac[32];
    EXPECT_TRUE(crypto.HmacSha256(handshakeKey, 16, parts, 3, mac));
    return Take(mac, 16);
  };
  // Session key is the label, then host nonce, then device random; the host proof uses its own
  // label with the two fields swapped.
  return {mac16(wire::LabelSessionKey, hostNonce, deviceRandom),
          mac16(wire::LabelHostProof, deviceRandom, hostNonce)};
}

// elapsedMs is compared with an unsigned difference across the clock wrap, so it stays exact past
// zero.
struct HandshakeCase {
  const char* name;
  std::function<void(World&)> setup;
  bool established;
  uint32_t elapsedMs;  // the time the handshake took on the manual clock
};

// Replaces the device reply with the given index; the other replies reach the host unchanged.
void ReplaceReply(World& w, size_t index, Bytes replacement) {
  w.pipe.tamper = [index, replacement](size_t i, Bytes& reply) {
    if (i == index) reply = replacement;
  };
}

// Builds a message from its header bytes, padded with 0x5A to total bytes.
Bytes Filled(std::initializer_list<uint8_t> head, size_t total) {
  Bytes bytes(head);
  bytes.resize(total, 0x5A);
  return bytes;
}

const HandshakeCase kCases[] = {
    {"completes", [](World&) {}, true, 0},
    {"one byte per read", [](World& w) { w.pipe.chunk = 1; }, true, 0},
    {"bytes behind each message are discarded",
     [](World& w) {
       // The appended bytes look like further messages, yet the handshake still completes; the
       // test expects them to be thrown away.
       w.pipe.tamper = [](size_t, Bytes& r) { r.insert(r.end(), {0x31, 0x0C, 0x7F, 0x23}); };
     },
     true, 0},
    {"every reply just inside its own deadline", [](World& w) { w.pipe.replyDelayMs = 499; }, true,
     3 * 499},
    {"reply after the deadline", [](World& w) { w.pipe.replyDelayMs = 501; }, false, kTimeout},
    {"hello answered with another type",
     [](World& w) {
       // A reply of type 0x12 where 0x11 is due fails the handshake without waiting.
       ReplaceReply(w, 0, Filled({0x12, 0x0C}, 14));
     },
     false, 0},
    {"device nonce of 16 bytes fails at once",
     [](World& w) {
       // A 16-byte nonce is refused on its length byte alone, with no wait.
       ReplaceReply(w, 0, Filled({0x11, 0x10}, 18));
     },
     false, 0},
    {"length byte 0 completes a message",
     [](World& w) {
       // A length byte of 0 makes the message complete after its two header bytes; the empty nonce
       // then fails the handshake.
       ReplaceReply(w, 0, {0x11, 0x00});
     },
     false, 0},
    {"device proof one byte short",
     [](World& w) {
       // Length 0x1F gives a 31-byte proof message where 32 bytes are needed.
       ReplaceReply(w, 1, Filled({0x21, 0x1F}, 33));
     },
     false, 0},
    {"device proof first byte changed",
     [](World& w) {
       w.pipe.tamper = [](size_t i, Bytes& r) {
         // Byte 18 is the first proof byte: two header bytes and 16 random bytes come before it.
         if (i == 1) r[18] ^= 0x01;
       };
     },
     false, 0},
    {"device proof last byte changed",
     [](World& w) {
       w.pipe.tamper = [](size_t i, Bytes& r) {
         // Byte 33 is the last proof byte, 2 + 32 - 1.
         if (i == 1) r[33] ^= 0x80;
       };
     },
     false, 0},
    {"acknowledgement 0x01",
     [](World& w) {
       // An acknowledgement with any value other than 0x00 counts as a failure.
       ReplaceReply(w, 2, {0x23, 0x01, 0x01});
     },
     false, 0},
    {"acknowledgement of two bytes",
     [](World& w) {
       // The acknowledgement payload must be one byte long.
       ReplaceReply(w, 2, {0x23, 0x02, 0x00, 0x00});
     },
     false, 0},
    {"device holds another master key", [](World& w) { w.device.SetMasterKey(kOtherKey); }, false,
     0},
    {"no answer to the hello", [](World& w) { ReplaceReply(w, 0, {}); }, false, kTimeout},
    {"half a device nonce",
     [](World& w) {
       // The message waits for 12 nonce bytes that never come, so this case costs the full
       // timeout.
       ReplaceReply(w, 0, {0x11, 0x0C, 1, 2, 3});
     },
     false, kTimeout},
    {"host proof changed on its way",
     [](World& w) {
       w.pipe.tamperWrite = [](size_t i, Bytes& write) {
         // Byte 17 is the last host proof byte. The device rejects the proof and sends no
         // acknowledgement, so the host waits out its timeout.
         if (i == 2) write[17] ^= 0x80;
       };
     },
     false, kTimeout},
    {"hello not written", [](World& w) { w.pipe.failWriteAt = 0; }, false, 0},
    {"host nonce not written", [](World& w) { w.pipe.failWriteAt = 1; }, false, 0},
    {"host proof not written", [](World& w) { w.pipe.failWriteAt = 2; }, false, 0},
    {"random generator fails", [](World& w) { w.spy.failRandomAt = 0; }, false, 0},
    {"handshake key derivation fails", [](World& w) { w.spy.failAesAt = 0; }, false, 0},
    {"device proof computation fails", [](World& w) { w.spy.failHmacAt = 0; }, false, 0},
    {"host proof computation fails", [](World& w) { w.spy.failHmacAt = 1; }, false, 0},
    {"session key derivation fails", [](World& w) { w.spy.failHmacAt = 2; }, false, 0},
};

// failHmacAt shows the order of HMAC calls on the host: device proof check first, then host proof,
// then session key.
TEST(HandshakeTest, OutcomesAndStateLeftBehind) {
  for (size_t index = 0; index < std::size(kCases); ++index) {
    const HandshakeCase& c = kCases[index];
    SCOPED_TRACE(c.name);
    World w;
    c.setup(w);
    // Leftovers of an earlier session, which every handshake wipes first.
    SecureSession& s = secure::SecureLinkTestPeer::Session(w.link);
    std::memset(s.SessionKey, 0xAA, 16);
    std::memset(s.RecordBuf, 0x31, sizeof s.RecordBuf);
    s.RecordFill = 7;
    s.RxSeq = 3;
    s.TxSeq = 4;
    // Even cases start from an established link and odd ones from an off link, so both fates of a
    // failed handshake are checked.
    const bool inUse = index % 2 == 0;
    SecureLinkTestPeer::SetPhase(w.link, inUse ? SecurePhase::kEstablished : SecurePhase::kOff);

    const uint32_t start = w.clock.NowMs();
    EXPECT_EQ(w.Handshake(), c.established);
    // 3 * 499 in the delayed case: three replies, each arriving just before its own deadline.
    EXPECT_EQ(w.clock.NowMs() - start, c.elapsedMs);

    EXPECT_EQ(w.link.Established(), c.established);
    EXPECT_EQ(s.RxSeq, 0u);
    EXPECT_EQ(s.TxSeq, 0u);
    EXPECT_EQ(s.RecordFill, 0u);
    EXPECT_TRUE(AllZero(s.RecordBuf, sizeof s.RecordBuf));
    // Whatever the outcome, the master key survives while counters and the record buffer are
    // zeroed.
    EXPECT_EQ(Take(s.MasterKey, 16), Take(kMasterKey, 16));
    // A failed handshake drops a link that was in use and leaves any other off.
    if (!c.established) {
      EXPECT_EQ(w.link.Phase(), inUse ? SecurePhase::kDropped : SecurePhase::kOff);
    }
    EXPECT_TRUE(w.link.HoldsNoHandshakeSecrets());
    // Only an established session has its key prepared for the records.
    EXPECT_EQ(SecureLinkTestPeer::HoldsPreparedKey(w.link), c.established);
    if (!c.established) {
      EXPECT_TRUE(AllZero(s.SessionKey, 16));
      continue;
    }
    // Only established cases get here, each having written exactly three messages.
    ASSERT_EQ(w.pipe.hostWrites.size(), 3u);
    EXPECT_EQ(w.pipe.hostWrites[0], (Bytes{0x10, 0x00}));
    ASSERT_EQ(w.pipe.hostWrites[1].size(), 18u);
    EXPECT_EQ(Take(w.pipe.hostWrites[1].data(), 2), (Bytes{0x20, 0x10}));
    ASSERT_EQ(w.pipe.hostWrites[2].size(), 18u);
    EXPECT_EQ(Take(w.pipe.hostWrites[2].data(), 2), (Bytes{0x22, 0x10}));
    // Recomputed with the host's own crypto backend from what went over the pipe.
    const Expected expected = Derive(w.real, w.pipe);
    EXPECT_EQ(Take(s.SessionKey, 16), expected.sessionKey);
    EXPECT_EQ(Bytes(w.pipe.hostWrites[2].begin() + 2, w.pipe.hostWrites[2].end()),
              expected.hostProof);
    EXPECT_TRUE(w.device.Established());
  }
}

// A second handshake on the same world yields new nonces and so a new session key.
TEST(HandshakeTest, FreshNoncesEveryTime) {
  World w;
  ASSERT_TRUE(w.Handshake());
  const Bytes firstKey = Take(secure::SecureLinkTestPeer::Session(w.link).SessionKey, 16);
  ASSERT_TRUE(w.Handshake());
  // Each handshake writes three messages, so index 4 is the second host nonce; reply index 3 is
  // the second device nonce.
  EXPECT_NE(w.pipe.hostWrites[1], w.pipe.hostWrites[4]);        // host nonces
  EXPECT_NE(w.pipe.deviceReplies[0], w.pipe.deviceReplies[3]);  // device nonces
  EXPECT_NE(Take(secure::SecureLinkTestPeer::Session(w.link).SessionKey, 16), firstKey);
}

// A reader that hands out scripted chunks, one per call, and claims whatever count it is told.
struct ScriptedReader {
  // Chunks are handed out one per call; claimed can overstate what was actually copied.
  std::vector<Bytes> chunks;
  std::vector<uint32_t> claimed;  // the count returned per call; the chunk size when absent
  size_t calls = 0;
  platform::ManualClock* clock = nullptr;

  static uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, void* context) {
    auto& self = *static_cast<ScriptedReader*>(context);
    const size_t call = self.calls++;
    if (call >= self.chunks.size()) {
      // Once the chunks are used up, the call sleeps the clock by the full timeout and returns 0,
      // so the caller's deadline passes.
      self.clock->SleepMs(timeoutMs);
      return 0;
    }
    const Bytes& chunk = self.chunks[call];
    std::copy_n(chunk.begin(), std::min<size_t>(chunk.size(), capacity), buffer);
    // The returned count may exceed capacity or the chunk size; only min(chunk, capacity) bytes
    // are written.
    return call < self.claimed.size() ? self.claimed[call] : static_cast<uint32_t>(chunk.size());
  }
};

// readerCalls checks that the reader stops as soon as a message is complete, and is not called
// again after the deadline.
TEST(HandshakeTest, ReadHandshakeMessage) {
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<uint32_t> claimed;
    uint32_t deadlineFromNow;
    bool complete;
    uint8_t type;
    Bytes payload;
    size_t readerCalls;
  };
  // A 257-byte message with a 255-byte payload, the most one length byte allows.
  Bytes big = Filled({0x21, 0xFF}, 2 + 255);
  const Case cases[] = {
      {"one chunk", {{0x11, 0x02, 0xAB, 0xCD}}, {}, 500, true, 0x11, {0xAB, 0xCD}, 1},
      {"a byte per read", {{0x11}, {0x02}, {0xAB}, {0xCD}}, {}, 500, true, 0x11, {0xAB, 0xCD}, 4},
      {"empty reads between pieces", {{0x11}, {}, {0x01, 0x7E}}, {}, 500, true, 0x11, {0x7E}, 3},
      {"length 0 completes after two bytes", {{0x23, 0x00, 0x99}}, {}, 500, true, 0x23, {}, 1},
      {"the largest message over three reads",
       {Bytes(big.begin(), big.begin() + 128), Bytes(big.begin() + 128, big.begin() + 256),
        Bytes(big.begin() + 256, big.end())},
       {},
       500,
       true,
       0x21,
       Bytes(big.begin() + 2, big.end()),
       3},
      {"count beyond the capacity is not trusted",
       {Filled({0x11, 0x7F}, 128), Filled({}, 1)},
       {5000, 1},
       500,
       true,
       0x11,
       Filled({}, 127),
       2},
      {"incomplete until the deadline", {{0x11, 0x05, 1}}, {}, 500, false, 0, {}, 2},
      {"deadline already passed", {{0x11, 0x00}}, {}, 0, false, 0, {}, 0},
  };
  // The deadline is an absolute clock value. From 0xFFFFFFF0, now + 500 wraps past zero, so the
  // comparison has to survive the wrap.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeCrypto crypto;
    // Only 16 ms before the wrap, closer than World's clock.
    platform::ManualClock clock{0xFFFFFFF0u};
    SecureLink link{crypto, clock};
    ScriptedReader reader{c.chunks, c.claimed, 0, &clock};
    uint8_t type = 0;
    uint8_t payload[255] = {};
    uint32_t length = 0;
    // In the untrusted-count case, 5000 is claimed for 128 bytes. The link counts at most what
    // fit: 128 bytes, then one more call for the 129th, giving a 127-byte payload over two calls.
    EXPECT_EQ(link.ReadHandshakeMessage(&ScriptedReader::Read, &reader,
                                        clock.NowMs() + c.deadlineFromNow, type, payload, length),
              c.complete);
    EXPECT_EQ(reader.calls, c.readerCalls);
    if (!c.complete) continue;
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(Take(payload, length), c.payload);
  }
}

// Two commands cross each way under the session, then a corrupt tag drops the link, and a new
// handshake starts over.
TEST(HandshakeTest, SessionCarriesRecordsBothWays) {
  World w;
  ASSERT_TRUE(w.Handshake());
  std::vector<std::string> received;
  auto open = [&](const uint8_t* bytes, size_t n) {
    std::string text;
    const bool kept = test::OpenSecureText(w.link, bytes, static_cast<uint32_t>(n), text);
    received.push_back(text);
    return kept;
  };
  auto send = [&](const uint8_t* text, size_t n) {
    return test::SendSecureText(w.link, text, static_cast<uint32_t>(n),
                                [&](const uint8_t* record, uint32_t size) {
                                  return SecurePipe::Write(record, size, &w.pipe);
                                });
  };
  // Each command must reach the device as plain text, and the sealed answer must open to the same
  // text on the host.
  for (const std::string command : {"ATZ\r", "010D\r"}) {
    const auto* text = reinterpret_cast<const uint8_t*>(command.data());
    ASSERT_TRUE(send(text, command.size()));
    ASSERT_FALSE(w.pipe.deviceText.empty());
    EXPECT_EQ(w.pipe.deviceText.back(), command);
    const std::string answer = command == "ATZ\r" ? "ELM327 v1.5\r\r>" : "41 0D 32\r\r>";
    uint8_t sealed[300];
    const size_t n = w.device.SealText(reinterpret_cast<const uint8_t*>(answer.data()),
                                       answer.size(), sealed, sizeof sealed);
    ASSERT_GT(n, 0u);
    EXPECT_TRUE(open(sealed, n));
    EXPECT_EQ(received.back(), answer);
  }
  // One sealed record each way per exchange, so after two exchanges both counters stand at 2.
  EXPECT_EQ(secure::SecureLinkTestPeer::Session(w.link).TxSeq, 2u);
  EXPECT_EQ(secure::SecureLinkTestPeer::Session(w.link).RxSeq, 2u);

  // A corrupted device record drops the link; the next handshake starts the counters afresh.
  w.device.CorruptNextTag();
  uint8_t sealed[64];
  // The corrupt tag makes opening fail, which drops the link and discards the prepared key.
  const size_t n = w.device.SealText(reinterpret_cast<const uint8_t*>("?\r>"), 3, sealed, 64);
  EXPECT_FALSE(open(sealed, n));
  EXPECT_FALSE(w.link.Established());
  EXPECT_FALSE(SecureLinkTestPeer::HoldsPreparedKey(w.link));
  ASSERT_TRUE(w.Handshake());
  const uint8_t command[] = "ATI\r";
  ASSERT_TRUE(send(command, 4));
  const Bytes& record = w.pipe.hostWrites.back();
  // Bytes 2 to 5 of a host record carry its sequence number least significant byte first; after
  // the new handshake it is 0 again.
  EXPECT_EQ(LoadLe32(record.data() + 2), 0u);
  EXPECT_EQ(w.pipe.deviceText.back(), "ATI\r");
}

}  // namespace
}  // namespace tarvex::secure
