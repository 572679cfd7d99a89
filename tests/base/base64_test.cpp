// The one Base64 of the system: encoding, and the strict decoder that proxies' challenges,
// known-hosts lines and key files go through.
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bvk {
namespace {

TEST(Base64, EncodesPaddingAndRefusesASmallBuffer) {
  struct Case {
    std::string bytes, text;
  };
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"a", "YQ=="},
                                         {"ab", "YWI="},
                                         {"abc", "YWJj"},
                                         {"user:pass", "dXNlcjpwYXNz"},
                                         {std::string("\xff\x00\xfe", 3), "/wD+"}}) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    std::string decoded;
    EXPECT_TRUE(Base64Decode(c.text, decoded)) << c.text;
    EXPECT_EQ(decoded, c.bytes);
  }
  std::string text = "unchanged";
  EXPECT_FALSE(Base64Encode("abc", 4, text));  // four characters and no room for the zero
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(Base64Encode("abc", 5, text));
  EXPECT_EQ(text, "YWJj");
}

TEST(Base64, DecoderSkipsWhiteSpaceAndRejectsMalformedText) {
  std::string bytes;
  EXPECT_TRUE(Base64Decode(" YW\r\nJj\tYQ== \n", bytes));
  EXPECT_EQ(bytes, "abca");
  // A key file's body: broken into lines, the last group padded.
  EXPECT_TRUE(Base64Decode("\nAAAAB3NzaC1yc2EAAAADAQAB\nAAAB\r\nAQ==\n", bytes));
  EXPECT_EQ(bytes, std::string("\0\0\0\x07ssh-rsa\0\0\0\x03\x01\0\x01\0\0\x01\x01", 22));
  for (const char* bad : {"YWJ", "Y", "YQ=", "YQ===", "Y===", "=YWJ", "YWI=YWJj", "YWJj=", "YQ==x",
                          "YW*j", "YR==", "YWJ=", "YWK="}) {
    EXPECT_FALSE(Base64Decode(bad, bytes)) << bad;
  }
}

}  // namespace
}  // namespace bvk
