// The extension requests and answers in memory: what a VERSION offers, which software a server
// runs, and the steps of the operations that open handles (every handle they opened is closed,
// the first failure is the one reported).
#include "sftp/sftp_extensions.h"

#include <gtest/gtest.h>

#include <functional>

#include "sftp/sftp_protocol.h"

namespace bvk {
namespace {

using namespace sftp;

std::string U32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string Str(std::string_view s) {
  return U32(static_cast<uint32_t>(s.size())) + std::string(s);
}

TEST(ServerVersion, PairsAndTheirText) {
  std::string body = U32(3) + Str("posix-rename@openssh.com") + Str("1") + Str("check-file") +
                     Str("md5,sha1") + Str("vendor") + Str(std::string("\x01;x", 3)) + Str("cut") +
                     U32(9);
  std::vector<ServerExtension> pairs = VersionExtensions(body);
  ASSERT_EQ(pairs.size(), 3u);  // the pair cut short is dropped
  EXPECT_EQ(ExtensionListText(pairs),
            "posix-rename@openssh.com=1;check-file=md5,sha1;vendor=0x013b78");
  ServerProfile profile{pairs, ServerSoftware::kOther};
  EXPECT_TRUE(profile.Offers("posix-rename@openssh.com", "1"));
  EXPECT_FALSE(profile.Offers("posix-rename@openssh.com", "2"));
  EXPECT_FALSE(profile.Offers("statvfs@openssh.com"));
}

TEST(ServerVersion, SoftwareDecidesSymlinkOrderAndUnannouncedCheckFile) {
  struct Case {
    const char* identification;
    ServerSoftware software;
    bool targetFirst;
    const char* checkFile;
  } cases[] = {
      {"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3", ServerSoftware::kOpenSsh, true, ""},
      {"SSH-2.0-mod_sftp", ServerSoftware::kProFtpd, true, "check-file-name"},
      {"SSH-2.0-mod_sftp/1.1.1", ServerSoftware::kProFtpd, true, "check-file-name"},
      {"SSH-2.0-AsyncSSH_2.10.1", ServerSoftware::kOther, false, ""},
      {"SSH-2.0-paramiko_2.12.0", ServerSoftware::kParamiko, true, ""},
      {"SSH-2.0-Vendor_OpenSSH_8.0", ServerSoftware::kOpenSsh, true, ""},
      {"SSH-1.99-OpenSSH_3.9", ServerSoftware::kOpenSsh, true, ""},
      {"SSH-2.0-", ServerSoftware::kOther, false, ""},
      {"", ServerSoftware::kOther, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identification);
    ServerProfile profile{{}, SoftwareOf(c.identification)};
    EXPECT_EQ(profile.software, c.software);
    EXPECT_EQ(profile.SymlinkTargetFirst(), c.targetFirst);
    bool byHandle = true;
    EXPECT_EQ(profile.CheckFileChoice(byHandle), c.checkFile);
  }
}

TEST(FileSystemStatsText, RoundTripsAndRefusesOtherTexts) {
  FileSystemStats stats{1, 2, 3, 4, 5, 6, 7, 8, UINT64_MAX, 10, 255};
  std::string text = FileSystemStatsText(stats);
  FileSystemStats back;
  ASSERT_TRUE(ParseFileSystemStatsText(text, back));
  EXPECT_EQ(back.fileSystemId, UINT64_MAX);
  EXPECT_EQ(back.nameMax, 255u);
  for (std::string bad : {text + " x=1", text.substr(0, text.size() - 4), std::string("bsize=1"),
                          "frsize=2 " + text.substr(8)}) {
    EXPECT_FALSE(ParseFileSystemStatsText(bad, back)) << bad;
  }
}

TEST(TildePaths, SplitAndJoin) {
  std::string user, rest;
  ASSERT_TRUE(SplitTildePath("~alice/docs/a", user, rest));
  EXPECT_EQ(user, "alice");
  EXPECT_EQ(rest, "/docs/a");
  ASSERT_TRUE(SplitTildePath("~", user, rest));
  EXPECT_EQ(user, "");
  EXPECT_EQ(rest, "");
  EXPECT_FALSE(SplitTildePath("/home/~x", user, rest));
  EXPECT_EQ(JoinHome("/home/alice/", "/docs"), "/home/alice/docs");
  EXPECT_EQ(JoinHome("/", "/docs"), "/docs");
  EXPECT_EQ(JoinHome("/home/alice", ""), "/home/alice");
}

// Drives an operation with the answers given, one per request; the request types it sent.
struct Answer {
  uint8_t type;
  std::string body;  // after the id
  uint32_t status = 0;
};
std::vector<uint8_t> Drive(ExtensionOperation& operation, const std::vector<Answer>& answers) {
  std::vector<uint8_t> sent;
  for (const Answer& answer : answers) {
    std::optional<ExtensionOperation::Request> request = operation.NextRequest();
    if (!request) break;
    sent.push_back(request->type);
    ByteBuffer body;
    body.Append(answer.body);
    if (operation.TakeReply(answer.type, body, answer.status) ==
        ExtensionOperation::Progress::kFinished) {
      break;
    }
  }
  EXPECT_FALSE(operation.NextRequest().has_value()) << "requests left after the answers";
  return sent;
}

TEST(ExtensionOperationSteps, CopyClosesWhatItOpenedAndReportsTheFirstFailure) {
  const Answer handleA{SSH_FXP_HANDLE, Str("A")};
  const Answer handleB{SSH_FXP_HANDLE, Str("B")};
  const Answer ok{SSH_FXP_STATUS, "", SSH_FX_OK};
  const Answer denied{SSH_FXP_STATUS, "", SSH_FX_PERMISSION_DENIED};
  const Answer failure{SSH_FXP_STATUS, "", SSH_FX_FAILURE};
  using F = ExtensionOperation::Failure;
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::vector<uint8_t> sent;
    F failure;
    uint32_t status;
  } cases[] = {
      {"Copied",
       {handleA, handleB, ok, ok, ok},
       {SSH_FXP_OPEN, SSH_FXP_OPEN, SSH_FXP_EXTENDED, SSH_FXP_CLOSE, SSH_FXP_CLOSE},
       F::kNone,
       0},
      {"SourceMissing",
       {{SSH_FXP_STATUS, "", SSH_FX_NO_SUCH_FILE}},
       {SSH_FXP_OPEN},
       F::kStatus,
       SSH_FX_NO_SUCH_FILE},
      {"TargetRefused",
       {handleA, denied, ok},
       {SSH_FXP_OPEN, SSH_FXP_OPEN, SSH_FXP_CLOSE},
       F::kStatus,
       SSH_FX_PERMISSION_DENIED},
      {"CopyRefusedCloseFailsToo",
       {handleA, handleB, denied, failure, ok},
       {SSH_FXP_OPEN, SSH_FXP_OPEN, SSH_FXP_EXTENDED, SSH_FXP_CLOSE, SSH_FXP_CLOSE},
       F::kStatus,
       SSH_FX_PERMISSION_DENIED},
      {"CloseOfTargetFails",
       {handleA, handleB, ok, ok, failure},
       {SSH_FXP_OPEN, SSH_FXP_OPEN, SSH_FXP_EXTENDED, SSH_FXP_CLOSE, SSH_FXP_CLOSE},
       F::kStatus,
       SSH_FX_FAILURE},
      {"HandleTooLong",
       {handleA, {SSH_FXP_HANDLE, Str(std::string(257, 'h'))}, ok},
       {SSH_FXP_OPEN, SSH_FXP_OPEN, SSH_FXP_CLOSE},
       F::kMalformed,
       0},
      {"NameInPlaceOfHandle", {{SSH_FXP_NAME, U32(0)}}, {SSH_FXP_OPEN}, F::kMalformed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtensionOperation copy = ExtensionOperation::CopyData("/a", "/b", 0, 0, 0);
    EXPECT_EQ(Drive(copy, c.answers), c.sent);
    EXPECT_EQ(copy.failure(), c.failure);
    if (c.failure == F::kStatus) {
      EXPECT_EQ(copy.FailureStatus(), c.status);
    }
  }
}

TEST(ExtensionOperationSteps, CopyRequestCarriesBothHandlesAndOffsets) {
  ExtensionOperation copy = ExtensionOperation::CopyData("/a", "/b", 5, 6, 7);
  for (const char* handle : {"A", "B"}) {
    ASSERT_TRUE(copy.NextRequest());
    ByteBuffer body;
    body.Append(Str(handle));
    copy.TakeReply(SSH_FXP_HANDLE, body);
  }
  std::optional<ExtensionOperation::Request> request = copy.NextRequest();
  ASSERT_TRUE(request);
  auto u64 = [](uint64_t v) {
    return U32(static_cast<uint32_t>(v >> 32)) + U32(static_cast<uint32_t>(v));
  };
  EXPECT_EQ(request->fields, Str("copy-data") + Str("A") + u64(5) + u64(6) + Str("B") + u64(7));
}

TEST(ExtensionOperationSteps, AnswersOfTheWrongShape) {
  using F = ExtensionOperation::Failure;
  const std::string stats(88, '\0');
  const std::string digest(20, 'd');
  HashRange sha1{{"sha1"}, 0, 0, 0};
  HashRange blocks{{"sha1"}, 0, 0, 1024};
  std::string names = Str(Str("alice") + Str("")) + Str(Str("staff"));
  struct Case {
    const char* name;
    std::function<ExtensionOperation()> make;
    Answer answer;
    F failure;
    std::string text;
  } cases[] = {
      {"Stats",
       [] { return ExtensionOperation::StatVfs("/"); },
       {SSH_FXP_EXTENDED_REPLY, stats},
       F::kNone,
       "bsize=0 frsize=0 blocks=0 bfree=0 bavail=0 files=0 ffree=0 favail=0 fsid=0 flag=0 "
       "namemax=0"},
      {"StatsShort",
       [] { return ExtensionOperation::StatVfs("/"); },
       {SSH_FXP_EXTENDED_REPLY, stats.substr(8)},
       F::kMalformed,
       ""},
      {"StatsLong",
       [] { return ExtensionOperation::StatVfs("/"); },
       {SSH_FXP_EXTENDED_REPLY, stats + "x"},
       F::kMalformed,
       ""},
      {"StatsAsStatusOk",
       [] { return ExtensionOperation::StatVfs("/"); },
       {SSH_FXP_STATUS, ""},
       F::kMalformed,
       ""},
      {"Hash",
       [&] { return ExtensionOperation::CheckFileName("/f", sha1); },
       {SSH_FXP_EXTENDED_REPLY, Str("check-file") + Str("sha1") + digest},
       F::kNone,
       "sha1:6464646464646464646464646464646464646464"},
      {"HashBlocks",
       [&] { return ExtensionOperation::CheckFileName("/f", blocks); },
       {SSH_FXP_EXTENDED_REPLY, Str("check-file") + Str("sha1") + digest + digest},
       F::kNone,
       "sha1:6464646464646464646464646464646464646464,6464646464646464646464646464646464646464"},
      {"HashTwiceForWholeFile",
       [&] { return ExtensionOperation::CheckFileName("/f", sha1); },
       {SSH_FXP_EXTENDED_REPLY, Str("check-file") + Str("sha1") + digest + digest},
       F::kMalformed,
       ""},
      {"HashWithoutTag",
       [&] { return ExtensionOperation::CheckFileName("/f", sha1); },
       {SSH_FXP_EXTENDED_REPLY, Str("sha1") + digest},
       F::kNone,
       "sha1:6464646464646464646464646464646464646464"},
      {"HashEmpty",
       [&] { return ExtensionOperation::CheckFileName("/f", sha1); },
       {SSH_FXP_EXTENDED_REPLY, Str("check-file") + Str("sha1")},
       F::kMalformed,
       ""},
      {"HashOfAnotherAlgorithm",
       [&] { return ExtensionOperation::CheckFileName("/f", sha1); },
       {SSH_FXP_EXTENDED_REPLY, Str("check-file") + Str("md5") + digest.substr(4)},
       F::kMalformed,
       ""},
      {"Owners",
       [] {
         return ExtensionOperation::UsersGroups({1, 2}, {3});
       },
       {SSH_FXP_EXTENDED_REPLY, names},
       F::kNone,
       "u1=alice,g3=staff"},
      {"OwnersOneNameShort",
       [] {
         return ExtensionOperation::UsersGroups({1, 2, 5}, {3});
       },
       {SSH_FXP_EXTENDED_REPLY, names},
       F::kMalformed,
       ""},
      {"ExpandPath",
       [] { return ExtensionOperation::ExpandPath("~/x"); },
       {SSH_FXP_NAME, U32(1) + Str("/home/a/x") + Str("") + U32(0)},
       F::kNone,
       "/home/a/x"},
      {"ExpandPathTwoNames",
       [] { return ExtensionOperation::ExpandPath("~/x"); },
       {SSH_FXP_NAME, U32(2) + Str("/a") + Str("") + U32(0) + Str("/b") + Str("") + U32(0)},
       F::kMalformed,
       ""},
      {"HomeJoined",
       [] { return ExtensionOperation::HomeDirectory("", "/docs"); },
       {SSH_FXP_NAME, U32(1) + Str("/home/a") + Str("") + U32(0)},
       F::kNone,
       "/home/a/docs"},
      {"RenameRefused",
       [] { return ExtensionOperation::PosixRename("/a", "/b"); },
       {SSH_FXP_STATUS, "", SSH_FX_OP_UNSUPPORTED},
       F::kStatus,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtensionOperation operation = c.make();
    Drive(operation, {c.answer});
    EXPECT_EQ(operation.failure(), c.failure);
    if (c.failure == F::kNone) {
      EXPECT_EQ(operation.ResultText(), c.text);
    }
  }
}

TEST(ExtensionOperationSteps, SymlinkOrderFollowsTheServer) {
  for (bool targetFirst : {true, false}) {
    ExtensionOperation link = ExtensionOperation::Symlink("/link", "/target", targetFirst);
    std::optional<ExtensionOperation::Request> request = link.NextRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, SSH_FXP_SYMLINK);
    EXPECT_EQ(request->fields,
              targetFirst ? Str("/target") + Str("/link") : Str("/link") + Str("/target"));
  }
}

}  // namespace
}  // namespace bvk
