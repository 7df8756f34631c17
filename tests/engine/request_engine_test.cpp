// The engine alone: a request, a scripted command channel, and the outcome it computes.
#include "engine/request_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/builtin_replies.h"
#include "platform/manual_clock.h"
#include "support/fake_system.h"

namespace tarvex::engine {
namespace {

// Answers each command with the next scripted text; no script left means no answer.
class ScriptedChannel final : public link::CommandChannel {
 public:
  // Records every command, even when no script is left, and then returns false with an empty
  // answer. The timeout argument is ignored.
  bool RunCommand(const std::string& command, uint32_t, std::string& answer) override {
    commands.push_back(command);
    answer.clear();
    if (answers.empty()) return false;
    answer = answers.front();
    answers.pop_front();
    return true;
  }

  std::deque<std::string> answers;
  std::vector<std::string> commands;
};

// A functional request to 0x7DF with a length byte of 02, then mode and pid, marked ISO15765 with
// frame padding.
PASSTHRU_MSG Request(uint8_t mode, uint8_t pid) {
  PASSTHRU_MSG msg{};
  const uint8_t data[7] = {0x00, 0x00, 0x07, 0xDF, 0x02, mode, pid};
  std::memcpy(msg.Data, data, sizeof data);
  msg.ProtocolID = TARVEX_PROTOCOL_ISO15765;
  msg.TxFlags = ISO15765_FRAME_PAD;
  msg.DataSize = sizeof data;
  return msg;
}

std::vector<uint8_t> Bytes(const QueuedMsg& msg) {
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < msg.DataSize; ++i) bytes.push_back(msg.Data(i));
  return bytes;
}

class RequestEngineTest : public ::testing::Test {
 protected:
  RequestEngineTest() { settings_.DeviceHz = 0; }

  // The clock starts at 5000, the timestamp the live response is expected to carry.
  platform::ManualClock clock_{5000};
  testing::FakeSystem system_;
  config::TraceLog log_{clock_, system_};
  config::Settings settings_;
  AnswerCache cache_{clock_};
  ScriptedChannel channel_;
  // Declared last: it takes references to the members above, which already exist because members
  // are built in declaration order.
  RequestEngine engine_{clock_, settings_, log_, cache_, channel_};
};

// The command is mode and pid as four hex digits. The echo carries only the request's CAN id, the
// response moves it to 0x7E8 ahead of the answer bytes, and three companions follow, each on 0xE8
// plus its offset.
TEST_F(RequestEngineTest, LiveAnswerMakesIndicationResponseAndCompanions) {
  channel_.answers = {"41 0D 3C"};
  RequestOutcome outcome;
  ASSERT_TRUE(engine_.HandleRequest(Request(0x01, 0x0D), false, outcome));
  EXPECT_EQ(channel_.commands, std::vector<std::string>{"010D"});

  EXPECT_EQ(outcome.echo.RxStatus, TX_MSG_TYPE | TX_INDICATION);
  EXPECT_EQ(outcome.echo.TxFlags, ISO15765_FRAME_PAD);
  EXPECT_EQ(Bytes(outcome.echo), (std::vector<uint8_t>{0x00, 0x00, 0x07, 0xDF}));
  EXPECT_EQ(Bytes(outcome.response),
            (std::vector<uint8_t>{0x00, 0x00, 0x07, 0xE8, 0x41, 0x0D, 0x3C}));
  EXPECT_EQ(outcome.response.Timestamp, 5000u);
  EXPECT_FALSE(outcome.firstFrame.has_value());
  ASSERT_EQ(outcome.companionCount, 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(outcome.companions[k].Data(3), 0xE8 + kCompanionIdOffsets[k]) << k;
    EXPECT_EQ(outcome.companions[k].Data(4), 0x41) << k;
  }
  // The answer is cached for the requests the device cannot answer.
  uint8_t cached[128];
  EXPECT_EQ(cache_.LookupCachedAnswer(1, 0x0D, cached, sizeof cached), 3u);
}

// The fixture's cache is shared by every case, so each case uses its own pid. An answer for pid
// 0x0D while 0x05 is asked counts as stale, and an empty command reads the device again. NO DATA
// is queued only when a cached answer exists.
TEST_F(RequestEngineTest, AnswerSources) {
  struct Case {
    const char* name;
    uint8_t mode, pid;
    std::deque<std::string> answers;
    bool cachedBefore;
    bool queued;
    std::vector<std::string> commands;
    uint32_t companions;
  } const cases[] = {
      // The support bitmaps come from the library's table: the device is not asked.
      {"built-in", 0x01, 0x00, {}, false, true, {}, 3},
      // A stale answer is read past with empty commands until the right one comes.
      {"stale then fresh", 0x01, 0x05, {"41 0D 3C", "41 05 7B"}, false, true, {"0105", ""}, 0},
      {"no data, no cache", 0x01, 0x0F, {"NO DATA"}, false, false, {"010F"}, 0},
      {"no data, cached", 0x01, 0x11, {"NO DATA"}, true, true, {"0111"}, 0},
      {"device silent", 0x01, 0x2F, {}, false, false, {"012F"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel_.answers = c.answers;
    channel_.commands.clear();
    if (c.cachedBefore) {
      const uint8_t answer[3] = {0x41, c.pid, 0x10};
      cache_.StoreAnswer(c.mode, c.pid, answer, sizeof answer);
    }
    RequestOutcome outcome;
    EXPECT_EQ(engine_.HandleRequest(Request(c.mode, c.pid), false, outcome), c.queued);
    EXPECT_EQ(channel_.commands, c.commands);
    if (c.queued) {
      EXPECT_EQ(outcome.companionCount, c.companions);
    }
  }
}

// With the clock at 7000 the first frame is expected at 7001, and it holds only the response id
// 0x7E8.
TEST_F(RequestEngineTest, VinRequestHasAFirstFrame) {
  channel_.answers = {"49 02 01 31 32 33"};
  clock_.Set(7000);
  RequestOutcome outcome;
  ASSERT_TRUE(engine_.HandleRequest(Request(0x09, 0x02), false, outcome));
  ASSERT_TRUE(outcome.firstFrame.has_value());
  EXPECT_EQ(outcome.firstFrame->RxStatus, START_OF_MESSAGE);
  EXPECT_EQ(Bytes(*outcome.firstFrame), (std::vector<uint8_t>{0x00, 0x00, 0x07, 0xE8}));
  EXPECT_EQ(outcome.firstFrame->Timestamp, 7001u);
}

// DataSize 5 leaves only the CAN id and the length byte, so decoding fails before any command is
// sent.
TEST_F(RequestEngineTest, UndecodableRequestAsksNothing) {
  PASSTHRU_MSG request = Request(0x01, 0x0D);
  request.DataSize = 5;
  RequestOutcome outcome;
  EXPECT_FALSE(engine_.HandleRequest(request, false, outcome));
  EXPECT_TRUE(channel_.commands.empty());
}

// The standard mode's exchange: what it sends the device for a request, and which of the
// device's frames it hands on.
class Collected final : public AnswerSink {
 public:
  void Deliver(QueuedMsg&& message) override { messages.push_back(Bytes(message)); }
  std::vector<std::vector<uint8_t>> messages;
};

// Only the low 16 bits of canId are written, to bytes 2 and 3, while bytes 0 and 1 stay zero.
PASSTHRU_MSG WholeRequest(uint32_t canId, const std::vector<uint8_t>& payload) {
  PASSTHRU_MSG msg{};
  msg.ProtocolID = TARVEX_PROTOCOL_ISO15765;
  msg.Data[2] = static_cast<uint8_t>(canId >> 8);
  msg.Data[3] = static_cast<uint8_t>(canId);
  std::memcpy(msg.Data + 4, payload.data(), payload.size());
  msg.DataSize = static_cast<uint32_t>(4 + payload.size());
  return msg;
}

// Each exchange sets the header to the request id (ATSH7E0), sends ATH1, then sends the payload in
// hex. A leading 03 that counts the three bytes after it is dropped, but 02 does not count them,
// so it is sent. A negative answer 7F for service 10 is skipped and 7F 02 is kept. An OK after the
// payload is stale and is read past with an empty command, and a third stale answer ends the
// exchange with nothing delivered.
TEST_F(RequestEngineTest, StandardExchange) {
  const std::vector<uint8_t> longest(127, 0x22);
  const std::vector<uint8_t> tooLong(128, 0x22);
  const std::vector<uint8_t> engineData = {0, 0, 0x07, 0xE8, 0x62, 0xF1, 0xA0, 0x31};
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    std::deque<std::string> answers;
    std::vector<std::string> commands;
    std::vector<std::vector<uint8_t>> delivered;
  } const cases[] = {
      {"a length byte naming the rest is left out",
       {0x03, 0x22, 0xF1, 0xA0},
       {"OK", "OK", "7E8 04 62 F1 A0 31"},
       {"ATSH7E0", "ATH1", "22F1A0"},
       {engineData}},
      {"a first byte that does not name the rest is the request's",
       {0x02, 0x22, 0xF1, 0xA0},
       {"OK", "OK", "7E8 03 7F 02 12"},
       {"ATSH7E0", "ATH1", "0222F1A0"},
       {{0, 0, 0x07, 0xE8, 0x7F, 0x02, 0x12}}},
      {"a negative answer to another service is not this request's",
       {0x22, 0xF1, 0xA0},
       {"OK", "OK", "7E8 03 7F 10 22\r7E8 04 62 F1 A0 31"},
       {"ATSH7E0", "ATH1", "22F1A0"},
       {engineData}},
      {"after a stale answer the device is read again, not asked again",
       {0x22, 0xF1, 0xA0},
       {"OK", "OK", "OK", "7E8 04 62 F1 A0 31"},
       {"ATSH7E0", "ATH1", "22F1A0", ""},
       {engineData}},
      {"three stale answers end the exchange",
       {0x22, 0xF1, 0xA0},
       {"OK", "OK", "?", "OK", "?", "7E8 04 62 F1 A0 31"},
       {"ATSH7E0", "ATH1", "22F1A0", "", ""},
       {}},
      {"127 bytes reach the device", longest, {"OK", "OK", "NO DATA"}, {}, {}},
      {"128 bytes do not", tooLong, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedChannel channel;
    channel.answers = c.answers;
    // A fresh channel and engine per case keep scripts and command lists apart, though the cache
    // is still the fixture's.
    RequestEngine engine{clock_, settings_, log_, cache_, channel};
    Collected sink;
    const uint32_t delivered = engine.Exchange(WholeRequest(0x7E0, c.payload), sink);
    // The returned count must match what reached the sink.
    EXPECT_EQ(delivered, sink.messages.size());
    EXPECT_EQ(sink.messages, c.delivered);
    // For the long payloads only the command count and the third command are checked: 127 bytes
    // become 254 hex digits, and 128 bytes send nothing at all, not even the setup commands.
    if (c.payload.size() >= 127) {
      const bool sent = c.payload.size() == 127;
      ASSERT_EQ(channel.commands.size(), sent ? 3u : 0u);
      if (sent) {
        EXPECT_EQ(channel.commands[2], std::string(254, '2'));
      }
    } else {
      EXPECT_EQ(channel.commands, c.commands);
    }
  }
}

}  // namespace
}  // namespace tarvex::engine
