// OpenSSH's +, - and ^ forms applied to a default list: appends without doubling, removal by
// pattern, moving to the front, and the edits that name nothing known.
#include "ssh/algorithm_list_edit.h"

#include <gtest/gtest.h>

namespace bvk {
namespace {

// The list that the cases edit. It holds neither group1-sha1 nor group14-sha1, so adding those two
// must lengthen it.
constexpr std::string_view kDefaults =
    "curve25519-sha256,diffie-hellman-group14-sha256,ecdh-sha2-nistp256";
// Patterns after + and ^ are expanded against this list. Its order differs from kDefaults, with
// ecdh ahead of group14-sha256.
constexpr std::string_view kKnown =
    "curve25519-sha256,ecdh-sha2-nistp256,diffie-hellman-group1-sha1,"
    "diffie-hellman-group14-sha1,diffie-hellman-group14-sha256";

struct EditCase {
  const char* name;
  const char* edit;
  bool ok;
  const char* expected;  // the list, or the unknown entry
};

// In the pattern case, "+diffie-hellman-group1*" matches three known names. group14-sha256 is
// already a default, so just group1-sha1 and group14-sha1 are appended, in kKnown's order. Removal
// is more lenient than adding: "-none" succeeds without effect, while + or ^ with an unknown entry
// fails.
const EditCase kCases[] = {
    {"RemovesByPattern", "-diffie-hellman-*", true, "curve25519-sha256,ecdh-sha2-nistp256"},
    {"RemovesExactNames", "-ecdh-sha2-nistp256,curve25519-sha256", true,
     "diffie-hellman-group14-sha256"},
    {"RemovingWhatIsNotThereChangesNothing", "-none", true,
     "curve25519-sha256,diffie-hellman-group14-sha256,ecdh-sha2-nistp256"},
    {"AppendsOnce", "+diffie-hellman-group1-sha1,curve25519-sha256", true,
     "curve25519-sha256,diffie-hellman-group14-sha256,ecdh-sha2-nistp256,"
     "diffie-hellman-group1-sha1"},
    {"AppendsAPatternInTheKnownOrder", "+diffie-hellman-group1*", true,
     "curve25519-sha256,diffie-hellman-group14-sha256,ecdh-sha2-nistp256,"
     "diffie-hellman-group1-sha1,diffie-hellman-group14-sha1"},
    {"PutsFirst", "^ecdh-sha2-nistp256", true,
     "ecdh-sha2-nistp256,curve25519-sha256,diffie-hellman-group14-sha256"},
    {"PutsAnUnlistedNameFirst", "^diffie-hellman-group1-sha1", true,
     "diffie-hellman-group1-sha1,curve25519-sha256,diffie-hellman-group14-sha256,"
     "ecdh-sha2-nistp256"},
    {"RemovesEverything", "-*", true, ""},
    {"AppendingAnUnknownName", "+curve25519-sha256,rot13", false, "rot13"},
    {"PuttingAnUnknownPatternFirst", "^sntrup*", false, "sntrup*"},
};

class ListEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(ListEdits, ChangeTheDefaultList) {
  const EditCase& c = GetParam();
  ASSERT_TRUE(IsListEdit(c.edit));
  std::string result, unknown;
  EXPECT_EQ(ApplyListEdit(kDefaults, kKnown, c.edit, &result, &unknown), c.ok);
  // A refused edit is judged by the entry it reports: "+curve25519-sha256,rot13" must name rot13,
  // not the known name before it.
  EXPECT_EQ(c.ok ? result : unknown, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListEdits, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ListEdits, PlainListsAreNoEdits) {
  // The sign counts only as the first character of the whole list; one in front of a later entry
  // makes no edit.
  EXPECT_FALSE(IsListEdit("aes128-ctr,+x"));
  EXPECT_FALSE(IsListEdit(""));
}

}  // namespace
}  // namespace bvk
