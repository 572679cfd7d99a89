// The attributes SetAttributes and SetAttributes64 send for the arguments given.
#include "sftp/set_attributes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sftp/sftp_request.h"
#include "tests/support/case_names.h"

namespace bvk {
namespace {

// A DATE counts days, and 25569 is 1970-01-01. 50424 - 25569 = 24855 days make 2147472000 seconds,
// and 11648 more give 2147483648, the first second that no longer fits a signed 32-bit time.
constexpr DATE kDate2038 = 50424.0 + 11648.0 / 86400;  // 2038-01-19 03:14:08 UTC

struct PlanCase {
  const char* name;
  SetAttributesArguments arguments;
  SetAttributesPlan plan;
  SftpAttributes expected;
};
using ::bvk::test::PrintTo;

// Expected values are positional: flags, size, uid, gid, permissions, atime, mtime. Flag 1 brings
// the size, 2 both owner ids, 4 the permissions, 8 both times, so giving one half of a pair sends
// the other as 0. sizeLo -1 alone widens to 64 one bits, while an explicit sizeHi of 0 keeps it at
// 4294967295. In BothTimes, 25570.5 is 1.5 days after 1970, hence 129600 seconds.
const PlanCase kPlans[] = {
    {"NothingGiven", {}, SetAttributesPlan::kNothingToSet, {}},
    {"SizeMinusOneIsAllOnes",
     {.sizeLo = -1},
     SetAttributesPlan::kSend,
     {0x1, 0xFFFFFFFFFFFFFFFFull}},
    {"SizeLoMinusOneWithSizeHiZero",
     {.sizeLo = -1, .sizeHi = 0},
     SetAttributesPlan::kSend,
     {0x1, 4294967295ull}},
    {"SizeAbove4GiB",
     {.sizeLo = 0x40000000, .sizeHi = 1},
     SetAttributesPlan::kSend,
     {0x1, 0x140000000ull}},
    {"SizeHiAloneSetsNothing", {.sizeHi = 1}, SetAttributesPlan::kNothingToSet, {}},
    {"UidAloneSendsGidZero", {.uid = 1000}, SetAttributesPlan::kSend, {0x2, 0, 1000, 0}},
    {"GidAloneSendsUidZero", {.gid = -2}, SetAttributesPlan::kSend, {0x2, 0, 0, 0xFFFFFFFE}},
    {"Permissions", {.permissions = 0644}, SetAttributesPlan::kSend, {0x4, 0, 0, 0, 0644}},
    {"ModificationTimeAloneSendsAccessTimeZero",
     {.modificationTime = kDate2038},
     SetAttributesPlan::kSend,
     {0x8, 0, 0, 0, 0, 0, 2147483648u}},
    {"BothTimes",
     {.accessTime = 25569.0, .modificationTime = 25570.5},
     SetAttributesPlan::kSend,
     {0x8, 0, 0, 0, 0, 0, 86400 + 43200}},
    {"TimeBefore1970", {.accessTime = 25568.5}, SetAttributesPlan::kTimeNotInRange, {}},
    {"TimeWithoutCalendarForm",
     {.permissions = 0600, .modificationTime = 3000000.0},
     SetAttributesPlan::kTimeNotInRange,
     {}},
    {"Everything",
     {.sizeLo = 5,
      .uid = 1,
      .gid = 2,
      .permissions = 0755,
      .accessTime = 25569.0,
      .modificationTime = kDate2038},
     SetAttributesPlan::kSend,
     {0xF, 5, 1, 2, 0755, 0, 2147483648u}},
};

class SetAttributesPlans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(SetAttributesPlans, FlagsAndFields) {
  // Starts from nonzero junk, so a field the planner fails to reset shows up in the comparison,
  // also for the plans that send nothing.
  SftpAttributes out{0xFF, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(PlanSetAttributes(GetParam().arguments, ZoneUTC, {}, out), GetParam().plan);
  EXPECT_EQ(out, GetParam().expected);
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, SetAttributesPlans, ::testing::ValuesIn(kPlans),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SetAttributesPlans, LocalTimesUseTheZone) {
  // A bias is the minutes added to local time to reach UTC, so -60 is a zone one hour ahead. 01:00
  // local on 1970-01-01 is then 00:00 UTC, which is second 0.
  TimeZoneSnapshot plusOne;
  plusOne.bias = -60;
  SftpAttributes out;
  ASSERT_EQ(PlanSetAttributes({.modificationTime = 25569.0 + 1.0 / 24}, ZoneLocal, plusOne, out),
            SetAttributesPlan::kSend);
  EXPECT_EQ(out.mtime, 0u);
}

}  // namespace
}  // namespace bvk
