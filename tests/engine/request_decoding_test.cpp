/*
 * Table tests for DecodeRequest, which reads mode and pid from a message whose first four bytes
 * are a CAN id, for ResponseCanId's mapping of request ids to answer ids, and for the built-in
 * reply tables.
 */
#include "engine/request_decoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/builtin_replies.h"

namespace tarvex::engine {
namespace {

// DataSize is set apart from the payload, so a case can cut the payload short: {02 01 0D} with
// size 6 leaves only 02 01 for decoding.
PASSTHRU_MSG Request(std::vector<uint8_t> payload, uint32_t dataSize) {
  PASSTHRU_MSG msg{};
  const uint8_t id[4] = {0x00, 0x00, 0x07, 0xDF};
  std::memcpy(msg.Data, id, 4);
  if (!payload.empty()) std::memcpy(msg.Data + 4, payload.data(), payload.size());
  msg.DataSize = dataSize;
  return msg;
}

// With size 7 the leading 02 counts the mode and pid that follow, while {01 0D} with size 6
// decodes with no count. A count of 07 needs the full 8-byte payload, size 12, and modes 0, 8,
// 0x0A and 0xFF are refused.
TEST(RequestDecoding, Table) {
  struct Case {
    std::vector<uint8_t> payload;
    uint32_t size;
    bool ok;
    uint8_t mode, pid;
  } const cases[] = {
      {{}, 4, false, 0, 0},
      {{0x01}, 5, false, 0, 0},
      {{0x02, 0x01, 0x0D}, 7, true, 1, 0x0D},
      {{0x02, 0x01, 0x0D}, 6, false, 0, 0},
      {{0x01, 0x0D}, 6, true, 1, 0x0D},
      {{0x09, 0x02}, 6, true, 9, 0x02},
      {{0x01, 0x03}, 6, true, 1, 0x03},
      {{0x07, 0x22, 0xF1, 0, 0, 0, 0, 0}, 12, true, 0x22, 0xF1},
      {{0x07, 0x22, 0xF1}, 11, false, 0, 0},
      {{0x00, 0x01}, 6, false, 0, 0},
      {{0x08, 0x01}, 6, false, 0, 0},
      {{0x0A, 0x01}, 6, false, 0, 0},
      {{0xFF, 0x01}, 6, false, 0, 0},
  };
  for (const auto& c : cases) {
    DecodedRequest decoded;
    const bool ok = DecodeRequest(Request(c.payload, c.size), decoded);
    EXPECT_EQ(ok, c.ok) << "size " << c.size << " b " << (c.payload.empty() ? -1 : c.payload[0]);
    if (ok && c.ok) {
      EXPECT_EQ(decoded.mode, c.mode);
      EXPECT_EQ(decoded.pid, c.pid);
    }
  }
}

TEST(RequestDecoding, ResponseCanIds) {
  const struct {
    uint32_t req, resp;
  } cases[] = {
      {0x7DF, 0x7E8},           {0x0DF, 0x7E8},           {0x6DF, 0x7E8},
      {0x7E0, 0x7E8},           {0x7E7, 0x7EF},           {0x7E8, 0x7E0},
      {0x000, 0x008},           {0x18DB33F1, 0x18DAF110}, {0x18DA10F1, 0x18DAF110},
      {0x18DA28F1, 0x18DAF128}, {0x00000800, 0x00000008},
  };
  for (const auto& c : cases) EXPECT_EQ(ResponseCanId(c.req), c.resp) << std::hex << c.req;
}

// Only mode 1 support-bitmap pids, 0x00 to 0xA0 in steps of 0x20, have golden replies and
// companion payloads; 0xC0 and 0x0D have none.
TEST(BuiltinReplies, GoldenAndCompanionTables) {
  const uint8_t* reply = LookupGoldenReply(1, 0x00);
  ASSERT_NE(reply, nullptr);
  const uint8_t expected[6] = {0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13};
  EXPECT_EQ(0, std::memcmp(reply, expected, 6));
  EXPECT_EQ(LookupGoldenReply(2, 0x00), nullptr);
  EXPECT_EQ(LookupGoldenReply(1, 0xC0), nullptr);
  EXPECT_EQ(LookupGoldenReply(1, 0x0D), nullptr);
  for (uint8_t pid : {0x00, 0x20, 0x40, 0x60, 0x80, 0xA0}) {
    EXPECT_NE(LookupGoldenReply(1, pid), nullptr);
    EXPECT_NE(CompanionPayloads(pid), nullptr);
  }
  EXPECT_EQ(CompanionPayloads(0x0D), nullptr);
  const uint8_t third[6] = {0x41, 0x00, 0x98, 0x18, 0x80, 0x13};
  EXPECT_EQ(0, std::memcmp(CompanionPayloads(0x00)[2], third, 6));
}

}  // namespace
}  // namespace tarvex::engine
