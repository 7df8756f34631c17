/*
 * Tests SecureLink's record layer, where the link seals host records and opens device records, on
 * a session set up through SecureLinkTestPeer instead of a handshake. The fixture builds device
 * records and opens host records with the same primitives, counter mode first and then the tag
 * over the ciphertext, so each side is checked against a second implementation. Feed passes bytes
 * through OpenDeviceBytes and gathers whatever text comes out. The link runs over the spy so a
 * test can make HMAC or AES fail at a chosen call. ExpectWiped states what a dropped link must
 * look like.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "native_crypto.h"
#include "platform/manual_clock.h"
#include "secure/primitives.h"
#include "secure/secure_link.h"
#include "spy_crypto.h"
#include "support/secure_link_test_peer.h"
#include "wire/wire_constants.h"

namespace tarvex::secure {
namespace {

using testing::NativeCrypto;
using testing::SpyCrypto;
using Bytes = std::vector<uint8_t>;

// The session key shared by the link and by the test's own record builders.
const uint8_t kSessionKey[16] = {0x3C, 0x11, 0x9A, 0x07, 0x5E, 0xD2, 0x48, 0x6B,
                                 0x21, 0xF0, 0x83, 0x4D, 0xAE, 0x16, 0x5C, 0x90};

Bytes ToBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// a is taken by value so the copy can be extended and returned. This lets record streams be
// written as r0 + r1.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool AllZero(const uint8_t* bytes, size_t n) {
  return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

// An established session under kSessionKey, fed and read by the tests directly.
class RecordsTest : public ::testing::Test {
 protected:
  RecordsTest() {
    // A non-zero master key lets ExpectWiped show that dropping the session keeps the master key.
    std::memset(secure::SecureLinkTestPeer::Session(link_).MasterKey, 0x77, 16);
    // As a handshake leaves it: the key set, prepared for the records, both counters at 0.
    secure::SecureLinkTestPeer::Establish(link_, kSessionKey);
  }

  // A device record as the firmware builds it; `tamper` changes the finished record.
  Bytes DeviceRecord(uint32_t sequence, const std::string& text) {
    // Layout: type, a length byte equal to text + 12, then the sequence in bytes 2..5, ciphertext
    // from byte 6 and an 8-byte tag. For a 5-byte text the length byte is 17 and the record is 19
    // bytes. The cast keeps only the low 8 bits, so 243 bytes of text is the most a record can
    // carry.
    Bytes record = {wire::kDeviceRecord, static_cast<uint8_t>(text.size() + 12), 0, 0, 0, 0};
    StoreLe32(sequence, record.data() + 2);
    record.resize(6 + text.size() + 8);
    EXPECT_TRUE(CtrTransform(real_, kSessionKey, wire::DirDeviceToHost, sequence,
                             reinterpret_cast<const uint8_t*>(text.data()), record.data() + 6,
                             static_cast<uint32_t>(text.size())));
    EXPECT_TRUE(ComputeRecordTag(real_, kSessionKey, wire::DirDeviceToHost, sequence,
                                 record.data() + 6, static_cast<uint32_t>(text.size()),
                                 record.data() + 6 + text.size()));
    return record;
  }

  // Opens into a text of `capacity_` bytes, appended to received_.
  bool Feed(const Bytes& bytes) {
    // Text is appended even when the link reports a drop. Records opened before the drop therefore
    // still show up in received_.
    std::vector<uint8_t> text(capacity_);
    uint32_t length = 0;
    const bool kept = link_.OpenDeviceBytes(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                            text.data(), capacity_, length);
    received_.append(text.begin(), text.begin() + length);
    return kept;
  }

  // One host record of `text`, kept in written_ when sealed.
  bool Seal(const Bytes& text) {
    // A return of 0 means nothing was sealed, and nothing is kept.
    uint8_t record[wire::kMaxRecordSize];
    const uint32_t n =
        link_.SealHostRecord(text.data(), static_cast<uint32_t>(text.size()), record);
    if (n != 0) written_.emplace_back(record, record + n);
    return n != 0;
  }

  // The text inside a host record, checked against its tag.
  std::string OpenHostRecord(const Bytes& record) {
    // Undoes the header: the text length is the length byte minus 12. The tag is checked before
    // the text is decrypted.
    const uint32_t n = record[1] - 12u;
    const uint32_t sequence = LoadLe32(record.data() + 2);
    uint8_t tag[8];
    EXPECT_TRUE(ComputeRecordTag(real_, kSessionKey, wire::DirHostToDevice, sequence,
                                 record.data() + 6, n, tag));
    EXPECT_EQ(Bytes(tag, tag + 8), Bytes(record.begin() + 6 + n, record.end()));
    std::string text(n, '\0');
    EXPECT_TRUE(CtrTransform(real_, kSessionKey, wire::DirHostToDevice, sequence, record.data() + 6,
                             reinterpret_cast<uint8_t*>(text.data()), n));
    return text;
  }

  // A dropped link has no session left: not established, session key and record buffer zero, no
  // partial record, both counters 0, master key unchanged.
  void ExpectWiped() {
    const SecureSession& s = secure::SecureLinkTestPeer::Session(link_);
    EXPECT_FALSE(link_.Established());
    EXPECT_TRUE(AllZero(s.SessionKey, 16));
    EXPECT_TRUE(AllZero(s.RecordBuf, sizeof s.RecordBuf));
    EXPECT_EQ(s.RecordFill, 0u);
    EXPECT_EQ(s.RxSeq, 0u);
    EXPECT_EQ(s.TxSeq, 0u);
    EXPECT_EQ(Bytes(s.MasterKey, s.MasterKey + 16), Bytes(16, 0x77));
  }

  NativeCrypto real_;
  SpyCrypto spy_{real_};
  platform::ManualClock clock_;
  // Declared after spy_ and clock_ because it is built on them.
  SecureLink link_{spy_, clock_};
  std::string received_;
  // Large enough for any text these tests send, unless a test lowers it.
  uint32_t capacity_ = 1024;
  std::vector<Bytes> written_;
};

TEST_F(RecordsTest, CommandOfFiveBytesIsOneRecord) {
  // Distinct bytes show the sequence goes out least significant first, as 04 03 02 01.
  secure::SecureLinkTestPeer::Session(link_).TxSeq = 0x01020304;
  ASSERT_TRUE(Seal(ToBytes("010D\r")));
  ASSERT_EQ(written_.size(), 1u);
  const Bytes& record = written_[0];
  ASSERT_EQ(record.size(), 19u);
  EXPECT_EQ(record[0], wire::kHostRecord);
  EXPECT_EQ(record[1], 17);
  EXPECT_EQ(Bytes(record.begin() + 2, record.begin() + 6), (Bytes{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(OpenHostRecord(record), "010D\r");
  EXPECT_EQ(secure::SecureLinkTestPeer::Session(link_).TxSeq, 0x01020305u);
}

TEST_F(RecordsTest, EachSealSpendsASequenceNumber) {
  secure::SecureLinkTestPeer::Session(link_).TxSeq = 41;
  // 243 bytes is the largest text: length byte 255 and a 257-byte record. "B" gives length byte 13
  // and a 15-byte record.
  ASSERT_TRUE(Seal(ToBytes(std::string(243, 'A'))));
  ASSERT_TRUE(Seal(ToBytes("B")));
  ASSERT_EQ(written_.size(), 2u);
  EXPECT_EQ(written_[0].size(), 257u);
  EXPECT_EQ(written_[0][1], 255);
  EXPECT_EQ(LoadLe32(written_[0].data() + 2), 41u);
  EXPECT_EQ(written_[1].size(), 15u);
  EXPECT_EQ(written_[1][1], 13);
  EXPECT_EQ(LoadLe32(written_[1].data() + 2), 42u);
  EXPECT_EQ(OpenHostRecord(written_[0]) + OpenHostRecord(written_[1]), std::string(243, 'A') + "B");
  EXPECT_EQ(secure::SecureLinkTestPeer::Session(link_).TxSeq, 43u);
}

TEST_F(RecordsTest, SendingFailures) {
  // Not established, or more text than a record holds: nothing sealed, no number spent.
  secure::SecureLinkTestPeer::Session(link_).TxSeq = 7;
  // A link that is off must refuse. 244 bytes of text would need a length byte of 256.
  secure::SecureLinkTestPeer::SetPhase(link_, secure::SecurePhase::kOff);
  EXPECT_FALSE(Seal(ToBytes("ATZ\r")));
  secure::SecureLinkTestPeer::SetPhase(link_, secure::SecurePhase::kEstablished);
  EXPECT_FALSE(Seal(Bytes(244, 'x')));
  EXPECT_TRUE(written_.empty());
  EXPECT_EQ(secure::SecureLinkTestPeer::Session(link_).TxSeq, 7u);

  // A primitive fails: counter and session unchanged.
  spy_.failHmacAt = spy_.hmacCalls;
  EXPECT_FALSE(Seal(ToBytes("ATZ\r")));
  EXPECT_TRUE(written_.empty());
  EXPECT_EQ(secure::SecureLinkTestPeer::Session(link_).TxSeq, 7u);
  EXPECT_TRUE(link_.Established());
  spy_.failHmacAt = -1;
  // The counter blocks' AES, through the session's prepared key, likewise.
  spy_.failAesAt = spy_.aesCalls;
  EXPECT_FALSE(Seal(ToBytes("ATZ\r")));
  EXPECT_TRUE(written_.empty());
  EXPECT_EQ(secure::SecureLinkTestPeer::Session(link_).TxSeq, 7u);
  spy_.failAesAt = -1;
  EXPECT_TRUE(Seal(ToBytes("ATZ\r")));
  EXPECT_EQ(secure::SecureLinkTestPeer::Session(link_).TxSeq, 8u);
}

TEST_F(RecordsTest, DeviceInput) {
  const Bytes r0 = DeviceRecord(0, "41 0D 32\r");
  const Bytes r1 = DeviceRecord(1, "\r>");
  Bytes badTag = r0;
  badTag.back() ^= 0x01;
  Bytes badText = r0;
  badText[6] ^= 0x01;
  struct Case {
    const char* name;
    Bytes input;
    bool linkKept;
    std::string text;
    uint32_t rxSeq;
  };
  // Each case begins with a freshly established link. In every case no partial record may be left
  // over. When a drop is expected, only text from records opened before it is delivered and RxSeq
  // ends at 0 after the wipe. In "replayed record" the first r0 is accepted, then its copy,
  // sequence 0 against RxSeq 1, drops the link.
  const Case cases[] = {
      {"two records in one input", r0 + r1, true, "41 0D 32\r\r>", 2},
      {"record without text", DeviceRecord(0, ""), true, "", 1},
      {"the largest record", DeviceRecord(0, std::string(243, 'z')), true, std::string(243, 'z'),
       1},
      {"bytes between records are skipped", ToBytes("\r\n") + r0 + ToBytes("\r\n") + r1 + Bytes{0},
       true, "41 0D 32\r\r>", 2},
      {"length below 12 sends the parser back", Bytes{0x31, 0x05} + r0, true, "41 0D 32\r", 1},
      {"a rejected length byte is not a type", Bytes{0x7F, 0x7F, 0x01, 0x00} + r0, true,
       "41 0D 32\r", 1},
      {"0x7F 0x02 is no notice", Bytes{0x7F, 0x02, 0x00} + r0, true, "41 0D 32\r", 1},
      {"locked notice drops the link", r0 + Bytes{0x7F, 0x01, 0x5A} + r1, false, "41 0D 32\r", 0},
      {"locked notice with byte 0", Bytes{0x7F, 0x01, 0x00}, false, "", 0},
      {"changed tag byte", badTag + r1, false, "", 0},
      {"changed ciphertext byte", badText, false, "", 0},
      {"sequence RxSeq + 1", DeviceRecord(1, "x") + r0, false, "", 0},
      {"replayed record", r0 + r0 + r1, false, "41 0D 32\r", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // As a handshake leaves it: the key set, prepared for the records, both counters at 0.
    secure::SecureLinkTestPeer::Establish(link_, kSessionKey);
    secure::SecureLinkTestPeer::Session(link_).RxSeq = 0;
    received_.clear();
    EXPECT_EQ(Feed(c.input), c.linkKept);
    EXPECT_EQ(received_, c.text);
    EXPECT_EQ(secure::SecureLinkTestPeer::Session(link_).RxSeq, c.rxSeq);
    EXPECT_EQ(secure::SecureLinkTestPeer::Session(link_).RecordFill, 0u);
    if (!c.linkKept) ExpectWiped();
  }
}

TEST_F(RecordsTest, RecordsSplitAnywhere) {
  const Bytes input = DeviceRecord(0, "ELM327 v1.5\r\r>") + DeviceRecord(1, "OK\r\r>");
  const std::string expected = "ELM327 v1.5\r\r>OK\r\r>";
  // The cut runs from 0 to the full length, so either feed may be empty. RxSeq goes back to 0
  // because each pass spends sequences 0 and 1.
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    secure::SecureLinkTestPeer::Session(link_).RxSeq = 0;
    received_.clear();
    EXPECT_TRUE(Feed(Bytes(input.begin(), input.begin() + cut)));
    EXPECT_TRUE(Feed(Bytes(input.begin() + cut, input.end())));
    EXPECT_EQ(received_, expected);
  }
  // And one byte per call.
  secure::SecureLinkTestPeer::Session(link_).RxSeq = 0;
  received_.clear();
  // One byte per call exercises every partial state of the parser.
  for (uint8_t byte : input) ASSERT_TRUE(Feed({byte}));
  EXPECT_EQ(received_, expected);
}

TEST_F(RecordsTest, ParserStateBetweenCalls) {
  // 0x31 then a length of 5: back to waiting, the 5 is not a type.
  EXPECT_TRUE(Feed({0x31}));
  EXPECT_EQ(secure::SecureLinkTestPeer::Session(link_).RecordFill, 1u);
  EXPECT_TRUE(Feed({0x05}));
  EXPECT_EQ(secure::SecureLinkTestPeer::Session(link_).RecordFill, 0u);
  // A partial record sits in RecordBuf until a wipe clears it.
  const Bytes r0 = DeviceRecord(0, "41 0C 1A F8\r");
  // 10 bytes fall short of the whole record, so they must be buffered rather than delivered.
  EXPECT_TRUE(Feed(Bytes(r0.begin(), r0.begin() + 10)));
  EXPECT_EQ(secure::SecureLinkTestPeer::Session(link_).RecordFill, 10u);
  EXPECT_EQ(secure::SecureLinkTestPeer::Session(link_).RecordBuf[0], wire::kDeviceRecord);
  link_.WipeSecureSession();
  ExpectWiped();
}

TEST_F(RecordsTest, ReceivingFailures) {
  // Not established: nothing examined, nothing delivered.
  secure::SecureLinkTestPeer::SetPhase(link_, secure::SecurePhase::kOff);
  EXPECT_FALSE(Feed(DeviceRecord(0, "x")));
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(secure::SecureLinkTestPeer::Session(link_).RecordFill, 0u);

  // The tag cannot be computed: the link drops.
  secure::SecureLinkTestPeer::SetPhase(link_, secure::SecurePhase::kEstablished);
  const Bytes record = DeviceRecord(0, "x");
  // Fails the tag computation of this record, which is the next HMAC call.
  spy_.failHmacAt = spy_.hmacCalls;
  EXPECT_FALSE(Feed(record));
  ExpectWiped();

  // Decryption fails after a good tag: the link drops and nothing is delivered.
  std::memcpy(secure::SecureLinkTestPeer::Session(link_).SessionKey, kSessionKey, 16);
  secure::SecureLinkTestPeer::SetPhase(link_, secure::SecurePhase::kEstablished);
  spy_.failAesAt = spy_.aesCalls;
  EXPECT_FALSE(Feed(record));
  EXPECT_TRUE(received_.empty());
  ExpectWiped();

  // Text past the caller's room is verified and counted all the same, and lost.
  std::memcpy(secure::SecureLinkTestPeer::Session(link_).SessionKey, kSessionKey, 16);
  secure::SecureLinkTestPeer::SetPhase(link_, secure::SecurePhase::kEstablished);
  // The first record's 9 bytes fit, and only 1 byte of "\r>" does. Both records still advance
  // RxSeq. At capacity 3 only "41 " arrives, and RxSeq reaches 3.
  capacity_ = 10;
  EXPECT_TRUE(Feed(DeviceRecord(0, "41 0D 32\r") + DeviceRecord(1, "\r>")));
  EXPECT_EQ(received_, "41 0D 32\r\r");
  received_.clear();
  capacity_ = 3;
  EXPECT_TRUE(Feed(DeviceRecord(2, "41 0D 32\r")));
  EXPECT_EQ(received_, "41 ");
  EXPECT_EQ(secure::SecureLinkTestPeer::Session(link_).RxSeq, 3u);
}

TEST_F(RecordsTest, DestructionErasesKeys) {
  // Raw storage sized and aligned for SecureLink, so the object can be built in it with placement
  // new and destroyed explicitly.
  alignas(SecureLink) unsigned char storage[sizeof(SecureLink)];
  auto* link = new (storage) SecureLink(real_, clock_);
  std::memset(secure::SecureLinkTestPeer::Session(*link).MasterKey, 0x77, 16);
  std::memset(secure::SecureLinkTestPeer::Session(*link).SessionKey, 0x66, 16);
  // The addresses are taken before destruction so the key bytes can be checked afterwards.
  const uint8_t* masterKey = secure::SecureLinkTestPeer::Session(*link).MasterKey;
  const uint8_t* sessionKey = secure::SecureLinkTestPeer::Session(*link).SessionKey;
  link->~SecureLink();
  // The storage outlives the object, so what the destructor left behind can be read.
  EXPECT_TRUE(AllZero(masterKey, 16));
  EXPECT_TRUE(AllZero(sessionKey, 16));
}

}  // namespace
}  // namespace tarvex::secure
