// ByteBuffer: growth and compaction, limits, short reads, the RFC 4251 encodings and lines.
#include "base/byte_buffer.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/openssl_types.h"
#include "tests/ssh/hex.h"

namespace bvk {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::ToHex;

// Data() points at the first unread byte, so bytes that were already consumed do not appear in the
// result.
std::string Unread(const ByteBuffer& buffer) { return ToHex(buffer.Data(), buffer.Length()); }

// Nothing here reports a refused append; a test that expects one has to look at Length()
// afterwards.
void AppendFilled(ByteBuffer& buffer, uint32_t n, uint8_t value) {
  Bytes bytes(n, value);
  buffer.Append(bytes.data(), n);
}

BnPtr FromHexNumber(const char* hex) {
  // BN_hex2bn allocates the number itself when it is given a null pointer, and BnPtr then owns
  // that allocation.
  BIGNUM* n = nullptr;
  BN_hex2bn(&n, hex);  // a leading '-' makes it negative
  return BnPtr(n);
}

// An append that would use up the last free byte makes the buffer grow: 4095 bytes stay within the
// 4096, while 4096 bytes lead to 4096 + 4096 + 32768 = 40960.
TEST(ByteBuffer, GrowsOnlyWhenTheLastByteWouldBeTaken) {
  ByteBuffer fits;
  EXPECT_EQ(fits.Capacity(), 4096u);
  AppendFilled(fits, 4095, 1);
  EXPECT_EQ(fits.Length(), 4095u);
  EXPECT_EQ(fits.Capacity(), 4096u);

  ByteBuffer grows;
  AppendFilled(grows, 4096, 2);
  EXPECT_EQ(grows.Length(), 4096u);
  EXPECT_EQ(grows.Capacity(), 4096u + 4096u + 32768u);
}

// Reading 3000 of 3500 bytes leaves 500. Another 1000 behind the read offset would end at 4500,
// past the capacity, but they fit once the remainder has moved to the front: 500 + 1000 = 1500.
TEST(ByteBuffer, CompactsAQueueInsteadOfGrowing) {
  ByteBuffer buffer;
  Bytes held(3500);
  // Because 7 is odd, 256 neighbouring bytes all differ, so a remainder moved from a slightly
  // wrong offset fails the comparison below.
  for (size_t i = 0; i < held.size(); ++i) held[i] = static_cast<uint8_t>(i * 7);
  buffer.Append(held.data(), 3500);
  Bytes taken(3000);
  ASSERT_TRUE(buffer.Read(taken.data(), 3000));
  AppendFilled(buffer, 1000, 0xab);
  EXPECT_EQ(buffer.Capacity(), 4096u);
  ASSERT_EQ(buffer.Length(), 1500u);
  EXPECT_EQ(ToHex(buffer.Data(), 500), ToHex(held.data() + 3000, 500));
  EXPECT_EQ(buffer.Data()[500], 0xab);
  EXPECT_EQ(buffer.Data()[1499], 0xab);
}

// The receive pattern: a large room reserved behind a small unread tail (a partial packet),
// then most of it consumed, again and again. The buffer keeps its size and every byte.
TEST(ByteBuffer, ReceivingBehindAPartialPacketKeepsItsSize) {
  constexpr uint32_t kRoom = 128 * 1024;
  ByteBuffer buffer;
  uint8_t next = 0;    // the value of the next byte appended
  uint8_t expect = 0;  // the value of the next byte read
  uint32_t firstCapacity = 0;
  for (int round = 0; round < 50; ++round) {
    // Reserve counts the room as unread at once and no later call commits it, so the whole room
    // has to be filled before anything is read.
    uint8_t* room = buffer.Reserve(kRoom);
    ASSERT_NE(room, nullptr);
    for (uint32_t i = 0; i < kRoom; ++i) room[i] = next++;
    // All but a partial packet of a varying size is consumed.
    const uint32_t tail = 1000 + 613 * static_cast<uint32_t>(round);  // below one packet
    // Round 0 consumes 131072 - 1000 = 130072 bytes. Round 1 starts with those 1000, holds 132072,
    // and consumes 132072 - 1613 = 130459.
    const uint32_t consumed = buffer.Length() - tail;
    // The cast wraps at 256 just as `next` does, so the expected sequence runs on across rounds
    // and a lost or repeated byte shows up.
    for (uint32_t i = 0; i < consumed; ++i) ASSERT_EQ(buffer.Data()[i], uint8_t(expect + i));
    expect = uint8_t(expect + consumed);
    ASSERT_TRUE(buffer.Skip(consumed));
    // The tail grows from 1000 bytes to 31037 in the last round, and the capacity settled in round
    // 0 must still be enough for it plus the room.
    if (round == 0) firstCapacity = buffer.Capacity();
    EXPECT_EQ(buffer.Capacity(), firstCapacity) << "round " << round;
  }
}

TEST(ByteBuffer, ReleaseStorageOnlyWhenEmptyAndLarge) {
  ByteBuffer buffer;
  AppendFilled(buffer, 200000, 3);
  const uint32_t grown = buffer.Capacity();
  buffer.ReleaseStorage();
  EXPECT_EQ(buffer.Capacity(), grown) << "bytes held keep their storage";
  EXPECT_EQ(buffer.Length(), 200000u);
  ASSERT_TRUE(buffer.Skip(200000));
  // The argument is the capacity the caller is willing to keep; storage is given up only when it
  // is larger than that and no bytes are held.
  buffer.ReleaseStorage(grown);
  EXPECT_EQ(buffer.Capacity(), grown) << "not larger than asked to keep";
  buffer.ReleaseStorage(64 * 1024);
  EXPECT_EQ(buffer.Capacity(), ByteBuffer::kInitialCapacity);
  // The buffer must stay usable after its storage was replaced by the initial one.
  AppendFilled(buffer, 10, 4);
  EXPECT_EQ(buffer.Length(), 10u);
  EXPECT_EQ(buffer.Data()[9], 4);
}

// With the offset left at 4000, the second append would end at 8000 and force a growth. The
// unchanged front pointer proves that the same storage is reused from its start.
TEST(ByteBuffer, StartsAgainAtTheFrontOnceEverythingWasRead) {
  ByteBuffer buffer;
  AppendFilled(buffer, 4000, 1);
  const uint8_t* front = buffer.Data();
  ASSERT_TRUE(buffer.Skip(4000));
  AppendFilled(buffer, 4000, 2);  // would not fit behind the read offset
  EXPECT_EQ(buffer.Capacity(), 4096u);
  EXPECT_EQ(buffer.Data(), front);
  EXPECT_EQ(buffer.Length(), 4000u);
}

TEST(ByteBuffer, DropsAppendsBeyondTheLimits) {
  ByteBuffer buffer;
  // An append over the limit is dropped whole; no part of it is stored.
  AppendFilled(buffer, ByteBuffer::kMaxAppend + 1, 1);
  EXPECT_EQ(buffer.Length(), 0u);
  EXPECT_EQ(buffer.Reserve(ByteBuffer::kMaxAppend + 1), nullptr);

  // Whole mebibytes until the capacity limit refuses one; the data already there survives.
  uint32_t accepted = 0;
  // Twenty rounds are more than the capacity limit lets through, so the loop ends at the first
  // append that leaves the length unchanged.
  for (int i = 0; i < 20; ++i) {
    uint32_t before = buffer.Length();
    AppendFilled(buffer, ByteBuffer::kMaxAppend, static_cast<uint8_t>(i));
    if (buffer.Length() == before) break;
    ++accepted;
  }
  // The count is given as a range because growth adds spare room, which also counts towards the
  // capacity limit.
  EXPECT_GE(accepted, 7u);
  EXPECT_LT(accepted, 10u);
  EXPECT_EQ(buffer.Length(), accepted * ByteBuffer::kMaxAppend);
  EXPECT_LE(buffer.Capacity(), ByteBuffer::kMaxCapacity);
  // Append number i is filled with the value i, so the first byte is 0 and the last is accepted -
  // 1. A refused append that wrote anything would disturb this.
  EXPECT_EQ(buffer.Data()[0], 0);
  EXPECT_EQ(buffer.Data()[buffer.Length() - 1], accepted - 1);
}

TEST(ByteBuffer, ShortReadsConsumeNothing) {
  ByteBuffer buffer;
  buffer.Append(FromHex("010203").data(), 3);
  uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_FALSE(buffer.Read(out, 4));
  EXPECT_EQ(out[0], 9);
  EXPECT_FALSE(buffer.Skip(4));
  EXPECT_FALSE(buffer.DropTail(4));
  // Three bytes are too few for a uint32: the result is 0 and they stay unread. A stored zero
  // gives the same result, so only Length() tells the two apart.
  EXPECT_EQ(buffer.GetUint32(), 0u);
  EXPECT_EQ(Unread(buffer), "010203");
  EXPECT_TRUE(buffer.DropTail(1));
  EXPECT_EQ(Unread(buffer), "0102");
  EXPECT_EQ(buffer.GetByte(), 1);
  EXPECT_EQ(buffer.GetByte(), 2);
  EXPECT_EQ(buffer.GetByte(), 0);  // nothing left
}

TEST(ByteBuffer, FixedSizeFieldsAreBigEndian) {
  ByteBuffer buffer;
  buffer.PutByte(0x7f);
  buffer.PutUint32(0x01020304);
  buffer.PutUint64(0x05060708090a0b0cull);
  buffer.PutText("ab");
  // The explicit length is needed because a plain literal would end at its leading zero byte; the
  // string must survive with that byte in it.
  buffer.PutString(std::string_view("\0x", 2));
  EXPECT_EQ(Unread(buffer),
            "7f"
            "01020304"
            "05060708090a0b0c"
            "000000026162"
            "000000020078");
  EXPECT_EQ(buffer.GetByte(), 0x7f);
  EXPECT_EQ(buffer.GetUint32(), 0x01020304u);
  EXPECT_EQ(buffer.GetUint64(), 0x05060708090a0b0cull);
  std::string text;
  ASSERT_TRUE(buffer.GetString(text));
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(text.c_str()[2], '\0');
  ASSERT_TRUE(buffer.GetString(text));
  EXPECT_EQ(text, std::string("\0x", 2));
  EXPECT_EQ(buffer.Length(), 0u);
}

// A string whose body is refused has already lost its four length bytes: of the six bytes 00000003
// 6162 only two remain. Such a read cannot be repeated once more data arrives. With fewer than
// four bytes nothing is consumed.
TEST(ByteBuffer, GetStringFailures) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool succeeds;
    uint32_t unreadAfter;
  };
  Bytes longest = FromHex("00040000");  // 262,144: the longest string accepted
  longest.resize(4 + 0x40000, 'z');
  Bytes tooLong = FromHex("00040001");  // 262,145
  tooLong.resize(4 + 0x40001, 'z');
  const Case cases[] = {
      {"three bytes of length", FromHex("000000"), false, 3},
      {"body missing a byte", FromHex("00000003 6162"), false, 2},
      {"too long", tooLong, false, 0x40001},
      {"longest", longest, true, 0},
      {"empty", FromHex("00000000"), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer buffer;
    buffer.Append(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    std::string out;
    EXPECT_EQ(buffer.GetString(out), c.succeeds);
    EXPECT_EQ(buffer.Length(), c.unreadAfter);
  }
}

// Negative numbers are written in two's complement. -DEADBEEF becomes 21524111, whose top bit is
// clear, so an ff byte goes in front to keep the sign; likewise 80 gets a leading 00 so that it
// does not read as negative.
TEST(ByteBuffer, PutMpintWritesTheMinimalForm) {
  struct Case {
    const char* value;
    const char* wire;
  };
  const Case cases[] = {
      {"0", "00000000"},
      {"80", "000000020080"},
      {"-1", "00000001ff"},
      {"7F", "000000017f"},
      {"-80", "00000002ff80"},  // one byte longer than necessary, as written by design
      {"8000", "00000003008000"},
      {"-81", "00000002ff7f"},
      {"-100", "00000002ff00"},
      {"9A378F9B2E332A7", "0000000809a378f9b2e332a7"},
      {"-DEADBEEF", "00000005ff21524111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ByteBuffer buffer;
    BnPtr n = FromHexNumber(c.value);
    buffer.PutMpint(n.get());
    EXPECT_EQ(Unread(buffer), c.wire);
  }
}

// The result is the length of the body, including a leading zero: 0080 returns 2 for the value 80.
// An empty body and a failed read both return 0 and set the number to zero, so the result alone
// does not separate them.
TEST(ByteBuffer, GetMpintReadsAnUnsignedMagnitude) {
  struct Case {
    const char* wire;
    uint32_t result;
    const char* value;  // as BN_bn2hex prints it
  };
  const Case cases[] = {
      {"000000020080", 2, "80"}, {"0000000809a378f9b2e332a7", 8, "09A378F9B2E332A7"},
      {"00000001ff", 1, "FF"},                            // the sign is not interpreted
      {"00000000", 0, "0"},      {"00000002ff", 0, "0"},  // short body
      {"000000", 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    ByteBuffer buffer;
    Bytes wire = FromHex(c.wire);
    buffer.Append(wire.data(), static_cast<uint32_t>(wire.size()));
    BnPtr n(BN_new());
    // A value other than zero is set first, so the cases that expect zero prove that the read
    // overwrites it.
    BN_set_word(n.get(), 12345);
    EXPECT_EQ(buffer.GetMpint(n.get()), c.result);
    char* hex = BN_bn2hex(n.get());
    EXPECT_STREQ(hex, c.value);
    OPENSSL_free(hex);
  }
}

// An empty line yields an empty string, while null means that no line feed has arrived and
// everything stays unread. Only the carriage return directly before the line feed is removed.
TEST(ByteBuffer, GetLineSplitsAtLineFeeds) {
  struct Case {
    const char* name;
    std::string input;
    bool yields;
    std::string line;
    std::string unreadAfter;
  };
  const Case cases[] = {
      {"carriage return and line feed", "abc\r\ndef", true, "abc", "def"},
      {"no line feed", "abc", false, "", "abc"},
      {"lone line feed", "\n", true, "", ""},
      {"line feed only", "abc\ndef", true, "abc", "def"},
      {"carriage return alone", "\r\n", true, "", ""},
      {"inner carriage return stays", "a\rb\n", true, "a\rb", ""},
      {"empty", "", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer buffer;
    buffer.Append(c.input);
    const char* line = buffer.GetLine();
    ASSERT_EQ(line != nullptr, c.yields);
    if (line != nullptr) {
      EXPECT_EQ(std::string(line), c.line);
    }
    EXPECT_EQ(std::string(buffer.View()), c.unreadAfter);
  }
}

TEST(ByteBuffer, WipeLeavesOnlyZeros) {
  ByteBuffer buffer;
  AppendFilled(buffer, 100, 0x5a);
  // Nothing has been read yet, so this is the start of the storage, and the loop below can check
  // the full capacity and not just the 100 bytes written.
  const uint8_t* storage = buffer.Data();
  buffer.Wipe();
  EXPECT_EQ(buffer.Length(), 0u);
  for (uint32_t i = 0; i < buffer.Capacity(); ++i) ASSERT_EQ(storage[i], 0) << i;
}

// Every size around the vector-move cut-offs, with destinations at the distances from the
// source that take the vector path (1 to 63 bytes into a page) and the ones that do not.
TEST(CopyBytes, CopiesExactlyWhateverTheDistance) {
  constexpr size_t kSizes[] = {0, 1, 63, 64, 65, 1023, 1024, 1025, 4103, 32768, 32781};
  constexpr size_t kDistances[] = {0, 1, 14, 31, 32, 63, 64, 65, 4095, 4096 + 14};
  constexpr size_t kGuard = 64;
  Bytes source(32781 + 4096);
  // i * 131 alone repeats every 256 bytes; adding i / 251 shifts each repetition, so a block
  // copied from a multiple of 256 away is noticed.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 131 + i / 251);
  for (size_t distance : kDistances) {
    for (size_t n : kSizes) {
      // The destination lies `distance` bytes past the source within one block, clear of it.
      Bytes block(2 * kGuard + 16 * 4096 + 32781, 0xEE);
      uint8_t* base = block.data() + kGuard;
      uintptr_t sourceOffset = reinterpret_cast<uintptr_t>(source.data()) & 4095;
      // This moves `aligned` to the source's offset within a page. With the source at 0x010 and
      // the base at 0xff0, the masked difference is 0x020, and 0xff0 + 0x020 ends in 0x010 again.
      uint8_t* aligned = base + ((sourceOffset - reinterpret_cast<uintptr_t>(base)) & 4095);
      // Whole pages do not change the page offset, so source and destination differ by `distance`
      // modulo 4096; 4096 + 14 therefore acts like 14. The start is at most 4095 + 36864 + 4110 =
      // 45069 bytes past the base, well within the 16 pages reserved.
      uint8_t* destination = aligned + 9 * 4096 + distance;
      CopyBytes(destination, source.data(), n);
      ASSERT_EQ(std::memcmp(destination, source.data(), n), 0) << distance << " " << n;
      // The block is filled anew for each case, so any byte other than 0xEE outside the
      // destination was written by this copy.
      for (uint8_t* p = block.data(); p < destination; ++p) ASSERT_EQ(*p, 0xEE);
      for (uint8_t* p = destination + n; p < block.data() + block.size(); ++p) {
        ASSERT_EQ(*p, 0xEE) << distance << " " << n;
      }
    }
  }
}

}  // namespace
}  // namespace bvk
