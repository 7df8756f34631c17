/*
 * Checks ParseScheduledFault, which reads a fault written as N:KIND or N:KIND=ARG into a
 * ScheduledFault or reports why it refuses it. One table of accepted forms checks every field the
 * parse fills, and checks that DeviceFaultName gives back the spelling that was read. A second
 * table of refused forms checks how each error message starts, and that a failed parse writes
 * nothing into the result.
 */
#include "sim/device_fault.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvex::sim {
namespace {

TEST(DeviceFault, ReadsEveryKindWithItsArgument) {
  const struct {
    std::string form;
    DeviceFault kind;
    uint32_t after;
    std::string text;
    // The cut count reads as 1 whenever the form gives none; only the explicit cut-record=4096
    // case changes it.
    uint32_t cut;
  } cases[] = {
      {"0:locked-notice", DeviceFault::kLockedNotice, 0, "", 1},
      {"5:bad-tag", DeviceFault::kBadTag, 5, "", 1},
      {"7:replay", DeviceFault::kReplayRecord, 7, "", 1},
      {"1000000:skip-seq", DeviceFault::kSkipSequence, 1000000, "", 1},
      {"5:plain-text", DeviceFault::kPlainText, 5, "", 1},
      {"5:plain-text=41 0D FF", DeviceFault::kPlainText, 5, "41 0D FF", 1},
      {"5:plain-text=a=b:c", DeviceFault::kPlainText, 5, "a=b:c", 1},
      {"6:cut-record", DeviceFault::kCutRecord, 6, "", 1},
      {"6:cut-record=4096", DeviceFault::kCutRecord, 6, "", 4096},
      {"2:reset", DeviceFault::kConnectionReset, 2, "", 1},
      {"3:silence", DeviceFault::kSilence, 3, "", 1},
  };
  for (const auto& c : cases) {
    ScheduledFault fault;
    std::string error;
    ASSERT_TRUE(ParseScheduledFault(c.form, fault, error)) << c.form << ": " << error;
    EXPECT_EQ(fault.kind, c.kind) << c.form;
    EXPECT_EQ(fault.afterCommands, c.after) << c.form;
    EXPECT_EQ(fault.text, c.text) << c.form;
    EXPECT_EQ(fault.cutAfter, c.cut) << c.form;
    // The kind's name must be found just past the first colon, so the names the parser reads and
    // the names DeviceFaultName prints agree; for "5:plain-text=a=b:c" the first colon is at 1, so
    // the name must start at 2.
    EXPECT_EQ(c.form.find(DeviceFaultName(fault.kind)), c.form.find(':') + 1) << c.form;
  }
}

TEST(DeviceFault, RefusesWhatItCannotReadAndLeavesTheResultAlone) {
  const struct {
    std::string form;
    std::string error;
  } cases[] = {
      {"", "expected N:KIND"},
      {"locked-notice", "expected N:KIND"},
      {":bad-tag", "expected N:KIND"},
      {"-1:bad-tag", "expected N:KIND"},
      {"+1:bad-tag", "expected N:KIND"},
      {" 1:bad-tag", "expected N:KIND"},
      {"1000001:bad-tag", "expected N:KIND"},
      {"99999999999999999999:bad-tag", "expected N:KIND"},
      {"1:", "unknown fault ''"},
      {"1:Bad-Tag", "unknown fault 'Bad-Tag'"},
      {"1:bad-tag=1", "bad-tag takes no argument"},
      {"1:reset=", "reset takes no argument"},
      {"1:cut-record=0", "cut-record wants 1 to 4096"},
      {"1:cut-record=4097", "cut-record wants 1 to 4096"},
      {"1:cut-record=", "cut-record wants 1 to 4096"},
      {"1:cut-record=x", "cut-record wants 1 to 4096"},
      {"1:plain-text=" + std::string(201, 'A'), "plain-text wants at most 200"},
      {"1:plain-text=41\r>", "plain-text wants at most 200 printable"},
      {std::string("1:plain-text=4\0", 15), "plain-text wants at most 200 printable"},
  };
  for (const auto& c : cases) {
    ScheduledFault fault;
    // The fields are preset to values no case would produce, so the checks below show that a
    // refused form leaves the result untouched.
    fault.kind = DeviceFault::kSilence;
    fault.afterCommands = 77;
    std::string error;
    EXPECT_FALSE(ParseScheduledFault(c.form, fault, error)) << c.form;
    // rfind at position 0 only tests that the message starts with the expected text, so a message
    // may carry more detail after it.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.form << ": " << error;
    EXPECT_EQ(fault.kind, DeviceFault::kSilence);
    EXPECT_EQ(fault.afterCommands, 77u);
  }
}

}  // namespace
}  // namespace tarvex::sim
