// The trace log of a whole session stays a text file of whole lines, although handshake bytes,
// decrypted answers and whatever a broken device sends pass through its "[rx ]" lines.
#include <string>

#include "e2e/e2e_fixture.h"

namespace tarvex::testing {
namespace {

using TraceLogTextTest = LibraryTest;

// Printable ASCII and line ends only, and every line but the empty one before a banner is a
// banner or starts with a time prefix.
void ExpectTextLog(const std::string& log) {
  for (size_t i = 0; i < log.size(); ++i) {
    const auto c = static_cast<unsigned char>(log[i]);
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E))
        << "byte 0x" << std::hex << int{c} << " at " << std::dec << i;
  }
  size_t begin = 0;
  while (begin < log.size()) {
    const size_t end = log.find('\n', begin);
    ASSERT_NE(end, std::string::npos) << "unfinished line at " << begin;
    const std::string line = log.substr(begin, end - begin);
    EXPECT_TRUE(line.empty() || line[0] == '[' || line[0] == '=') << line;
    begin = end + 1;
  }
}

TEST_F(TraceLogTextTest, SecureSessionLogIsText) {
  Open();
  const uint32_t channel = Connect();
  ASSERT_EQ(Write(channel, Mode1(0x0D)), TARVEX_OK);
  ASSERT_EQ(ReadAll(channel).size(), 2u);
  const std::string log = Log();
  ExpectTextLog(log);
  // The handshake's bytes and the answer's carriage returns were there, escaped.
  EXPECT_NE(log.find("[rx ] \\x"), std::string::npos) << log;
  EXPECT_NE(log.find("\\x0D>\n"), std::string::npos) << log;
}

TEST_F(TraceLogTextTest, EveryByteFromAPlainDeviceStaysText) {
  vehicle_->SetLegacyFirmware(true);
  system_.WriteIni("[Serial]\nLog=1\n[HID]\nQueryPaceMs=0\n[Secure]\nRequireSecure=0\n");
  Open();
  const uint32_t channel = Connect();
  std::string noise;
  for (int c = 1; c < 256; ++c) {
    if (c != '>') noise.push_back(static_cast<char>(c));
  }
  vehicle_->InjectText(noise + ">");
  Write(channel, Mode1(0x0D));
  ReadAll(channel);
  const std::string log = Log();
  ExpectTextLog(log);
  EXPECT_NE(log.find("\\x7F\\x80"), std::string::npos) << log;
  EXPECT_NE(log.find("\\xFE\\xFF"), std::string::npos) << log;
}

}  // namespace
}  // namespace tarvex::testing
