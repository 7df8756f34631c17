// The worked example of docs/protocol.md: one handshake and one record each way, computed
// independently of this code, reproduced by the library and by the device side.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "native_crypto.h"
#include "platform/manual_clock.h"
#include "secure/primitives.h"
#include "secure/secure_link.h"
#include "sim/secure_responder.h"
#include "spy_crypto.h"
#include "support/secure_link_test_peer.h"
#include "support/secure_text.h"
#include "vector_file.h"

namespace tarvex::secure {
namespace {

using testing::Hex;
using testing::NativeCrypto;
using testing::SpyCrypto;
using Bytes = std::vector<uint8_t>;

// Joins byte strings in order into one vector, used to build messages as a type byte, a length
// byte and the fields.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Loads the one record of worked-example values and turns its named hex fields into bytes for both
// tests.
class ExampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto records =
        testing::ReadVectorFile(std::string(TARVEX_VECTORS_DIR) + "/secure_link_example.txt");
    // The example file must hold exactly one record, and each test uses that record.
    ASSERT_EQ(records.size(), 1u);
    v_ = records[0];
  }
  // at throws for a name not in the record, so a misspelt field fails the test rather than giving
  // empty bytes.
  Bytes V(const char* name) const { return Hex(v_.at(name)); }

  testing::VectorRecord v_;
  NativeCrypto real_;
};

// Device messages handed out one per read; host writes kept.
struct Transcript {
  // toHost is handed out one message per Read call, in order; every host Write is recorded in
  // fromHost.
  std::vector<Bytes> toHost;
  std::vector<Bytes> fromHost;
  size_t next = 0;

  // Always reports success, so no write in the handshake fails.
  static bool Write(const uint8_t* bytes, uint32_t length, void* context) {
    static_cast<Transcript*>(context)->fromHost.emplace_back(bytes, bytes + length);
    return true;
  }
  // The timeout is ignored. Once all messages are used, Read returns 0 at once, which the
  // handshake sees as nothing received.
  static uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t, void* context) {
    auto& self = *static_cast<Transcript*>(context);
    if (self.next >= self.toHost.size()) return 0;
    const Bytes& message = self.toHost[self.next++];
    // A message longer than capacity is cut to capacity, and the rest is lost.
    const uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(message.size()));
    std::copy_n(message.begin(), n, buffer);
    return n;
  }
};

TEST_F(ExampleTest, Library) {
  SpyCrypto crypto(real_);
  // Random output is scripted, so the host nonce equals the example's and the derived values can
  // match the file.
  crypto.scriptedRandom = V("host_nonce");
  platform::ManualClock clock;
  SecureLink link(crypto, clock);
  // The master key is written straight into the session, since the test peer gives access to it.
  std::memcpy(secure::SecureLinkTestPeer::Session(link).MasterKey, V("master_key").data(), 16);
  Transcript t;
  // Each device message is a type byte, a length byte and a payload: 0x0C is the 12-byte nonce,
  // 0x20 is 32 bytes of random plus proof, and the acknowledgement carries one byte 0x00.
  t.toHost = {Cat({{0x11, 0x0C}, V("device_nonce")}),
              Cat({{0x21, 0x20}, V("device_random"), V("device_proof")}),
              {0x23, 0x01, 0x00}};
  ASSERT_TRUE(link.RunHandshake(&Transcript::Write, &Transcript::Read, &t, 500));
  // Three host writes: hello, host nonce and host proof; the hello at index 0 is not compared
  // here.
  ASSERT_EQ(t.fromHost.size(), 3u);
  EXPECT_EQ(t.fromHost[1], Cat({{0x20, 0x10}, V("host_nonce")}));
  EXPECT_EQ(t.fromHost[2], Cat({{0x22, 0x10}, V("host_proof")}));
  EXPECT_EQ(Bytes(secure::SecureLinkTestPeer::Session(link).SessionKey,
                  secure::SecureLinkTestPeer::Session(link).SessionKey + 16),
            V("session_key"));

  const Bytes text = V("host_text");
  uint8_t sealed[wire::kMaxRecordSize];
  const uint32_t sealedSize =
      link.SealHostRecord(text.data(), static_cast<uint32_t>(text.size()), sealed);
  ASSERT_GT(sealedSize, 0u);
  t.fromHost.emplace_back(sealed, sealed + sealedSize);
  EXPECT_EQ(t.fromHost.back(), V("host_record"));

  std::string received;
  const Bytes record = V("device_record");
  EXPECT_TRUE(
      test::OpenSecureText(link, record.data(), static_cast<uint32_t>(record.size()), received));
  const Bytes deviceText = V("device_text");
  EXPECT_EQ(received, std::string(deviceText.begin(), deviceText.end()));

  // The handshake key is AES under the master key of the 12-byte device nonce followed by four
  // fixed bytes, checked against the example's value.
  uint8_t handshakeKey[16];
  const Bytes block = Cat({V("device_nonce"), {0x54, 0x56, 0x4B, 0x31}});
  ASSERT_TRUE(AesEncryptBlock(real_, V("master_key").data(), block.data(), handshakeKey));
  EXPECT_EQ(Bytes(handshakeKey, handshakeKey + 16), V("handshake_key"));
}

TEST_F(ExampleTest, DeviceSide) {
  SpyCrypto crypto(real_);
  // The responder draws its nonce first and its random second, so the scripted bytes are in that
  // order.
  crypto.scriptedRandom = Cat({V("device_nonce"), V("device_random")});
  sim::SecureResponder device(crypto);
  device.SetMasterKey(V("master_key").data());
  // Each host message must be consumed in full; out holds whatever the responder produced for it.
  auto feed = [&](const Bytes& bytes) {
    sim::SecureResponder::Output out;
    EXPECT_EQ(device.OnHostBytes(bytes.data(), bytes.size(), out), bytes.size());
    return out;
  };
  auto reply = [](const sim::SecureResponder::Output& out) {
    return Bytes(out.reply, out.reply + out.replyLength);
  };
  // A hello of type 0x10 with an empty payload is answered with the device nonce message.
  EXPECT_EQ(reply(feed({0x10, 0x00})), Cat({{0x11, 0x0C}, V("device_nonce")}));
  EXPECT_EQ(reply(feed(Cat({{0x20, 0x10}, V("host_nonce")}))),
            Cat({{0x21, 0x20}, V("device_random"), V("device_proof")}));
  EXPECT_EQ(reply(feed(Cat({{0x22, 0x10}, V("host_proof")}))), (Bytes{0x23, 0x01, 0x00}));
  ASSERT_TRUE(device.Established());

  // After the handshake, a host record yields its text with textWasSecure set.
  const auto out = feed(V("host_record"));
  EXPECT_TRUE(out.textWasSecure);
  EXPECT_EQ(Bytes(out.text, out.text + out.textLength), V("host_text"));

  const Bytes text = V("device_text");
  uint8_t sealed[64];
  // SealText returns the record length written into sealed, which must equal the example's device
  // record byte for byte.
  const size_t n = device.SealText(text.data(), text.size(), sealed, sizeof sealed);
  EXPECT_EQ(Bytes(sealed, sealed + n), V("device_record"));
}

}  // namespace
}  // namespace tarvex::secure
