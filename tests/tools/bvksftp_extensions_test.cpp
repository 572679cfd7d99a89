// bvksftp's commands that rest on the server's extensions, as a user sees them: df's table,
// a link listed as the link (a dangling one too), "~" paths, owner names in the long lines it
// writes itself, hash against ProFTPD, and --verify failing a download whose hash differs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/peer_proftpd.h"
#include "tests/support/peer_scripted.h"
#include "tests/support/peer_sshd.h"
#include "tests/tools/tool_run.h"

namespace bvk::test {
namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ToolExtensions, OpenSshCommands) {
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start({.externalSftpServer = true}));
  PeerTempDir local("bvk-tool-ext");
  sshd.WriteRootFile("file.txt", "contents");
  const std::string batch =
      "df\n"
      "df -h\n"
      "df -i\n"
      "ln -s file.txt link\n"
      "ln -s nowhere dangling\n"
      "ls -l link\n"
      "ls dangling\n"
      "ls -lh file.txt\n"
      "ls ~/file.txt\n"
      "get ~/file.txt " +
      local.Path("tilde") +
      "\n"
      "cd ~\n"
      "pwd\n"
      "put -f " +
      local.Path("sent") + " synced\n";
  WriteWholeFile(local.Path("sent"), "sent bytes");
  CommandResult run = RunTool(Tool(sshd, local.path(), false, {"-b", "-"}), batch);
  ASSERT_TRUE(run.ok()) << run.Describe() << "\nsshd log:\n" << sshd.log();
  const std::string& out = run.output;
  EXPECT_TRUE(Has(out, "        Size         Used        Avail       (root)    %Capacity\n"))
      << out;
  EXPECT_TRUE(Has(out, "    Size     Used    Avail   (root)    %Capacity\n")) << out;
  EXPECT_TRUE(Has(out, "     Inodes        Used       Avail      (root)    %Capacity\n")) << out;
  EXPECT_TRUE(Has(out, "\nlrwxrwxrwx")) << out;  // the link, not its target
  EXPECT_TRUE(Has(out, "sftp> ls dangling\ndangling\n")) << out;
  // Our own long line (-h) names the owner, as the server tells it.
  EXPECT_TRUE(Has(out, " " + sshd.login() + " ")) << out;
  EXPECT_TRUE(Has(out, "sftp> pwd\nRemote working directory: " +
                           sshd.RootPath("").substr(0, sshd.RootPath("").size() - 1) + "\n"))
      << out;
  std::string fetched;
  EXPECT_TRUE(ReadWholeFile(local.Path("tilde"), &fetched));
  EXPECT_EQ(fetched, "contents");
  std::string synced;
  EXPECT_TRUE(ReadWholeFile(sshd.RootPath("synced"), &synced));
  EXPECT_EQ(synced, "sent bytes");

  // What OpenSSH's server lacks ends the batch with its message.
  CommandResult hash = RunTool(Tool(sshd, local.path(), false, {"-b", "-"}), "hash file.txt\n");
  EXPECT_EQ(hash.exitCode, 1) << hash.Describe();
  EXPECT_TRUE(Has(hash.output, "Server does not support check-file extension")) << hash.Describe();
}

TEST(ToolExtensions, HashAndVerifiedTransfersAgainstProftpd) {
  if (!ProftpdPeer::Installed()) GTEST_SKIP() << "ProFTPD with mod_sftp is not installed";
  ProftpdPeer proftpd;
  ASSERT_TRUE(proftpd.Start());
  PeerTempDir local("bvk-tool-ext");
  proftpd.WriteRootFile("file.txt", "abc");
  const std::string batch = "hash -a sha1 file.txt\nget file.txt " + local.Path("back") + "\nput " +
                            local.Path("back") + " up.txt\n";
  CommandResult run = RunTool(Tool(proftpd, local.path(), false, {"--verify", "-b", "-"}, {}),
                              "cd " + proftpd.root() + "\n" + batch);
  ASSERT_TRUE(run.ok()) << run.Describe() << "\n" << proftpd.log();
  EXPECT_TRUE(Has(run.output, "SHA1 (" + proftpd.RootPath("file.txt") +
                                  ") = a9993e364706816aba3e25717850c26c9cd0d89d\n"))
      << run.output;
  std::string up;
  EXPECT_TRUE(ReadWholeFile(proftpd.RootPath("up.txt"), &up));
  EXPECT_EQ(up, "abc");
}

TEST(ToolExtensions, VerifyFailsADownloadWhoseHashDiffers) {
  // paramiko hashes for real; this one answers the check with another file's digest.
  const std::string wrong =
      "0000000a636865636b2d66696c65"
      "0000000473686131" +
      std::string(40, 'e');
  ParamikoPeer peer;
  ASSERT_TRUE(
      peer.Start({.replies = {{.op = "200", .action = "reply", .type = 201, .bodyHex = wrong}}}));
  WriteWholeFile(peer.RootPath("file.bin"), std::string(1000, 'x'));
  PeerTempDir local("bvk-tool-ext");
  CommandResult run = RunTool(Tool(peer, local.path(), false, {"--verify", "-b", "-"}),
                              "get /file.bin " + local.Path("copy") + "\nmkdir /after\n");
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  EXPECT_TRUE(Has(run.output, "remote hash \"/file.bin\": Transfer verification failed"))
      << run.Describe();
  EXPECT_NE(access(peer.RootPath("after").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace bvk::test
