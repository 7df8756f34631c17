#include "sim/secure_responder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "native_crypto.h"
#include "platform/manual_clock.h"
#include "secure/primitives.h"
#include "secure/secure_link.h"
#include "secure_pipe.h"
#include "support/secure_link_test_peer.h"
#include "support/secure_text.h"
#include "wire/wire_constants.h"

namespace tarvex::sim {
namespace {

using secure::testing::Bytes;
using secure::testing::NativeCrypto;
using secure::testing::SecurePipe;

const uint8_t kMasterKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

Bytes ToBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ResponderTest : public ::testing::Test {
 protected:
  ResponderTest() {
    device_.SetMasterKey(kMasterKey);
    link_.SetMasterKey(kMasterKey);
  }

  bool Handshake() {
    return link_.RunHandshake(&SecurePipe::Write, &SecurePipe::Read, &pipe_, 500);
  }

  // One OnHostBytes call: what it consumed, and its output.
  struct Step {
    size_t consumed;
    std::string text;
    bool secure;
    Bytes reply;
  };
  std::vector<Step> FeedAll(const Bytes& bytes) {
    std::vector<Step> steps;
    size_t done = 0;
    while (done < bytes.size()) {
      SecureResponder::Output out;
      const size_t n = device_.OnHostBytes(bytes.data() + done, bytes.size() - done, out);
      steps.push_back({n, std::string(out.text, out.text + out.textLength), out.textWasSecure,
                       Bytes(out.reply, out.reply + out.replyLength)});
      if (n == 0) break;  // would never end
      done += n;
    }
    return steps;
  }

  // A host record as the library writes it.
  Bytes HostRecord(const std::string& text) {
    uint8_t record[wire::kMaxRecordSize];
    const uint32_t n = link_.SealHostRecord(reinterpret_cast<const uint8_t*>(text.data()),
                                            static_cast<uint32_t>(text.size()), record);
    EXPECT_GT(n, 0u);
    return Bytes(record, record + n);
  }

  NativeCrypto crypto_;
  platform::ManualClock clock_;
  secure::SecureLink link_{crypto_, clock_};
  SecureResponder device_{crypto_};
  SecurePipe pipe_{clock_, device_};
};

TEST_F(ResponderTest, PlainTextBeforeAnyHello) {
  struct Case {
    const char* name;
    Bytes input;
    std::vector<size_t> consumed;  // per call
    std::string text;              // all plain text handed out
    size_t replies;
  };
  const Case cases[] = {
      {"a command", ToBytes("ATZ\r"), {4}, "ATZ\r", 0},
      {"text, then a hello in the same bytes",
       ToBytes("ATZ\r") + Bytes{0x10, 0x00},
       {4, 2},
       "ATZ\r",
       1},
      // The last 0x10 may still begin a hello, so it waits for the next byte.
      {"0x10 not followed by 0x00 is text",
       Bytes{0x10, 'A', 0x10},
       {2, 1},
       "\x10"
       "A",
       0},
      {"more text than one output holds", Bytes(300, 'a'), {256, 44}, std::string(300, 'a'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.Reset();
    std::string text;
    std::vector<size_t> consumed;
    size_t replies = 0;
    for (const Step& step : FeedAll(c.input)) {
      consumed.push_back(step.consumed);
      text += step.text;
      EXPECT_FALSE(step.secure);
      replies += step.reply.empty() ? 0 : 1;
    }
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(replies, c.replies);
  }
}

TEST_F(ResponderTest, HelloAcrossCallsAndReplyShape) {
  SecureResponder::Output out;
  const uint8_t first[] = {0x10};
  const uint8_t second[] = {0x00};
  EXPECT_EQ(device_.OnHostBytes(first, 1, out), 1u);
  EXPECT_EQ(out.replyLength, 0u);
  EXPECT_EQ(out.textLength, 0u);
  EXPECT_EQ(device_.OnHostBytes(second, 1, out), 1u);
  ASSERT_EQ(out.replyLength, 14u);
  EXPECT_EQ(out.reply[0], wire::kMsgDeviceNonce);
  EXPECT_EQ(out.reply[1], 12);
  EXPECT_FALSE(device_.Established());
}

// A call that ends on 0x10 leaves a hello pending; when the next call begins with a whole hello,
// the held 0x10 was text, and the hello still gets its answer (every call consumes a byte).
TEST_F(ResponderTest, HelloRightAfterAHeldHelloByte) {
  SecureResponder::Output out;
  const uint8_t first[] = {0x10};
  EXPECT_EQ(device_.OnHostBytes(first, 1, out), 1u);
  EXPECT_EQ(out.textLength, 0u);

  const uint8_t second[] = {0x10, 0x00};
  std::string text;
  Bytes reply;
  for (size_t done = 0; done < sizeof second;) {
    const size_t n = device_.OnHostBytes(second + done, sizeof second - done, out);
    ASSERT_GE(n, 1u);
    text.append(out.text, out.text + out.textLength);
    reply.insert(reply.end(), out.reply, out.reply + out.replyLength);
    done += n;
  }
  EXPECT_EQ(text, "\x10");
  ASSERT_EQ(reply.size(), 14u);
  EXPECT_EQ(reply[0], wire::kMsgDeviceNonce);
}

TEST_F(ResponderTest, WrongHostProofIsRefusedSilently) {
  // One bit of the host proof changed on its way, in its first or its last byte.
  for (const size_t changed : {size_t{2}, size_t{17}}) {
    SCOPED_TRACE(changed);
    pipe_.hostWrites.clear();
    pipe_.deviceReplies.clear();
    pipe_.tamperWrite = [changed](size_t write, Bytes& bytes) {
      if (write == 2) bytes.at(changed) ^= 0x01;
    };
    EXPECT_FALSE(Handshake());
    ASSERT_EQ(pipe_.deviceReplies.size(), 2u);  // nonce and proof; no acknowledgement
    EXPECT_FALSE(device_.Established());
    EXPECT_TRUE(device_.HoldsNoSessionSecrets());
    // Back to plain text.
    EXPECT_EQ(FeedAll(ToBytes("ATI\r")).at(0).text, "ATI\r");
  }
  // The proof as the host wrote it is taken.
  pipe_.tamperWrite = nullptr;
  EXPECT_TRUE(Handshake());
}

TEST_F(ResponderTest, HandshakeMessageOutOfStepEndsTheHandshake) {
  struct Case {
    const char* name;
    Bytes afterHello;
    std::string text;  // what then came out as plain text
  };
  const Case cases[] = {
      {"plain text instead of the host nonce", ToBytes("ATZ\r"), "ATZ\r"},
      {"host nonce with a wrong length", Bytes{0x20, 0x0F} + ToBytes("AT\r"), "AT\r"},
      // From the unexpected type byte on, the bytes are plain text.
      {"host proof before the host nonce", Bytes{0x22, 0x20} + ToBytes("AT\r"), "\x22 AT\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.Reset();
    ASSERT_EQ(FeedAll({0x10, 0x00}).at(0).reply.size(), 14u);
    std::string text;
    for (const Step& step : FeedAll(c.afterHello)) {
      EXPECT_TRUE(step.reply.empty());
      text += step.text;
    }
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(device_.HoldsNoSessionSecrets());
  }
}

TEST_F(ResponderTest, HostRecords) {
  ASSERT_TRUE(Handshake());
  const Bytes good = HostRecord("010D\r");
  const Bytes next = HostRecord("ATRV\r");
  Bytes badTag = HostRecord("0100\r");
  badTag.back() ^= 0x40;

  // Two records and bytes between them: one output per record, in order.
  const auto steps = FeedAll(Bytes{'\r', 0x00} + good + Bytes{'\n'} + next);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].text, "010D\r");
  EXPECT_TRUE(steps[0].secure);
  EXPECT_EQ(steps[1].text, "ATRV\r");
  EXPECT_EQ(steps[1].consumed, 1 + next.size());

  // A bad tag: the locked notice, and the session is gone.
  const auto dropped = FeedAll(badTag);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].reply, (Bytes{0x7F, 0x01, 0x00}));
  EXPECT_TRUE(dropped[0].text.empty());
  EXPECT_FALSE(device_.Established());
  EXPECT_TRUE(device_.HoldsNoSessionSecrets());
}

TEST_F(ResponderTest, HostRecordOutOfSequenceLocks) {
  ASSERT_TRUE(Handshake());
  HostRecord("skipped\r");  // sequence 0 never reaches the device
  const auto steps = FeedAll(HostRecord("ATZ\r"));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].reply, (Bytes{0x7F, 0x01, 0x00}));
  EXPECT_FALSE(device_.Established());
}

TEST_F(ResponderTest, HelloWhileEstablishedStartsOver) {
  ASSERT_TRUE(Handshake());
  const auto steps = FeedAll({0x10, 0x00});
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].reply.size(), 14u);
  EXPECT_FALSE(device_.Established());
  ASSERT_TRUE(Handshake());
  EXPECT_TRUE(device_.Established());
}

TEST_F(ResponderTest, SealText) {
  uint8_t out[600];
  const uint8_t text[] = "NO DATA\r\r>";
  EXPECT_EQ(device_.SealText(text, 10, out, sizeof out), 0u);  // not established

  ASSERT_TRUE(Handshake());
  EXPECT_EQ(device_.SealText(text, 10, out, 23), 0u);  // one byte short of room
  const std::string longText(300, 'L');
  const size_t n = device_.SealText(reinterpret_cast<const uint8_t*>(longText.data()),
                                    longText.size(), out, sizeof out);
  ASSERT_EQ(n, 300u + 2 * 14);
  EXPECT_EQ(out[0], wire::kDeviceRecord);
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(out[257], wire::kDeviceRecord);
  EXPECT_EQ(out[258], 57 + 12);
  std::string received;
  auto open = [&](const uint8_t* bytes, size_t count) {
    return test::OpenSecureText(link_, bytes, static_cast<uint32_t>(count), received);
  };
  // The refused seal above used no sequence number: the library takes these at 0 and 1.
  EXPECT_TRUE(open(out, n));
  EXPECT_EQ(received, longText);

  // Empty text: one record without text.
  EXPECT_EQ(device_.SealText(nullptr, 0, out, sizeof out), 14u);
  EXPECT_EQ(out[1], 12);
  EXPECT_TRUE(open(out, 14));
  EXPECT_EQ(secure::SecureLinkTestPeer::Session(link_).RxSeq, 3u);

  // A corrupted tag affects the next record only.
  uint8_t key[16];
  std::memcpy(key, secure::SecureLinkTestPeer::Session(link_).SessionKey, 16);
  device_.CorruptNextTag();
  const size_t bad = device_.SealText(text, 10, out, sizeof out);
  const size_t good = device_.SealText(text, 10, out + bad, sizeof out - bad);
  ASSERT_EQ(good, 24u);
  EXPECT_FALSE(open(out, bad));
  uint8_t tag[8];
  ASSERT_TRUE(
      secure::ComputeRecordTag(crypto_, key, wire::DirDeviceToHost, 4, out + bad + 6, 10, tag));
  EXPECT_EQ(Bytes(tag, tag + 8), Bytes(out + bad + 16, out + bad + 24));
  ASSERT_TRUE(secure::ComputeRecordTag(crypto_, key, wire::DirDeviceToHost, 3, out + 6, 10, tag));
  EXPECT_NE(Bytes(tag, tag + 8), Bytes(out + 16, out + 24));
}

TEST_F(ResponderTest, ResetForgetsTheSession) {
  ASSERT_TRUE(Handshake());
  const Bytes record = HostRecord("ATZ\r");
  SecureResponder::Output out;
  device_.OnHostBytes(record.data(), 10, out);  // a partial record
  EXPECT_FALSE(device_.HoldsNoSessionSecrets());
  device_.Reset();
  EXPECT_FALSE(device_.Established());
  EXPECT_TRUE(device_.HoldsNoSessionSecrets());
  // The master key stays: a new handshake works.
  EXPECT_TRUE(Handshake());
}

}  // namespace
}  // namespace tarvex::sim
