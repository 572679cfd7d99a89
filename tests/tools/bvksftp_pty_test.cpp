// bvksftp on a terminal against the private sshd, as a person uses it: the password asked for
// without echo, the first contact with the server's key asked about and remembered, a changed
// key refused, and an interactive session with cd, ls, globs, get and put, the progress meter,
// tab completion and Ctrl-C during a download.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/peer_sshd.h"
#include "tests/tools/pty_session.h"

namespace bvk::test {
namespace {

using std::chrono::seconds;

struct Terminal {
  SshdPeer sshd;
  PeerTempDir home{"bvk-pty-home"};
  bool started = false;

  Terminal() { started = sshd.Start(); }
  std::string KnownHosts() const { return home.Path(".ssh/known_hosts"); }
  std::vector<std::string> Argv(std::vector<std::string> options,
                                std::vector<std::string> command = {}) const {
    std::vector<std::string> argv = {BVKSFTP_TOOL_PATH, "-P", std::to_string(sshd.port())};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(sshd.login() + "@127.0.0.1");
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }
  std::vector<std::string> Env() const { return {"HOME=" + home.path(), "TERM=dumb"}; }
  std::vector<std::string> KeyOptions() const {
    return {"-i", sshd.clientKey(PeerKeyType::Rsa).privatePath};
  }
};

// The unknown key is shown by its SHA256 fingerprint and taken on "yes" into
// ~/.ssh/known_hosts (made for the purpose), after which the next run asks nothing; "no"
// refuses with status 255 and stores nothing. The password is asked only after the key was
// accepted, when the server asks for it, and does not echo.
TEST(ToolTerminal, FirstContactAsksAndRemembersTheKey) {
  Terminal t;
  ASSERT_TRUE(t.started);
  for (const char* answer : {"no", "yes"}) {
    // Plain names, whatever the system's ssh_config says (Debian's hashes them).
    PtySession run(t.Argv({"-o", "HashKnownHosts=no"}, {"pwd"}), t.Env());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.Expect("can't be established.")) << run.output();
    ASSERT_TRUE(run.Expect("key fingerprint is SHA256:")) << run.output();
    ASSERT_TRUE(run.Expect("(yes/no/[fingerprint])? ")) << run.output();
    run.Type(std::string(answer) + "\n");
    std::string stored;
    if (std::string(answer) == "no") {
      EXPECT_EQ(run.Wait(), 255) << run.output();
      EXPECT_NE(run.output().find("Host key verification failed."), std::string::npos);
      EXPECT_EQ(run.output().find("password"), std::string::npos) << "no password asked";
      EXPECT_FALSE(ReadWholeFile(t.KnownHosts(), &stored)) << stored;
    } else {
      ASSERT_TRUE(run.Expect(t.sshd.login() + "@127.0.0.1's password: ")) << run.output();
      run.Type(t.sshd.password() + "\n");
      EXPECT_TRUE(run.Expect("Remote working directory: " + t.sshd.root())) << run.output();
      EXPECT_EQ(run.Wait(), 0) << run.output();
      ASSERT_TRUE(ReadWholeFile(t.KnownHosts(), &stored));
      EXPECT_EQ(stored.rfind("[127.0.0.1]:" + std::to_string(t.sshd.port()) + " ssh-", 0), 0u)
          << stored;
    }
    EXPECT_EQ(run.output().find(t.sshd.password()), std::string::npos) << "the password echoed";
  }
  PtySession again(t.Argv(t.KeyOptions(), {"pwd"}), t.Env());
  EXPECT_TRUE(again.Expect("Remote working directory: ")) << again.output();
  EXPECT_EQ(again.Wait(), 0) << again.output();
  EXPECT_EQ(again.output().find("(yes/no"), std::string::npos) << again.output();
}

// A typo is retried as OpenSSH's client retries it: "Permission denied, please try again." and
// the prompt again, up to NumberOfPasswordPrompts tries; the last refusal ends with 255.
TEST(ToolTerminal, APasswordIsAskedAgainAfterATypo) {
  Terminal t;
  ASSERT_TRUE(t.started);
  const std::string prompt = t.sshd.login() + "@127.0.0.1's password: ";
  {
    PtySession run(t.Argv({"-o", "StrictHostKeyChecking=no"}, {"pwd"}), t.Env());
    ASSERT_TRUE(run.Expect(prompt)) << run.output();
    run.Type("typo\n");
    ASSERT_TRUE(run.Expect("Permission denied, please try again.")) << run.output();
    ASSERT_TRUE(run.Expect(prompt)) << run.output();
    run.Type(t.sshd.password() + "\n");
    EXPECT_TRUE(run.Expect("Remote working directory: ")) << run.output();
    EXPECT_EQ(run.Wait(), 0) << run.output();
  }
  PtySession run(
      t.Argv({"-o", "StrictHostKeyChecking=no", "-o", "NumberOfPasswordPrompts=2"}, {"pwd"}),
      t.Env());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(run.Expect(prompt)) << run.output();
    run.Type("typo\n");
  }
  EXPECT_EQ(run.Wait(), 255) << run.output();
  EXPECT_NE(run.output().find("Permission denied ("), std::string::npos) << run.output();
}

// A known host whose key has changed: the warning, status 255, no question, nothing done.
TEST(ToolTerminal, ChangedKeyIsRefusedWithoutAsking) {
  Terminal t;
  ASSERT_TRUE(t.started);
  mkdir(t.home.Path(".ssh").c_str(), 0700);
  const std::string& other = SharedClientKey(PeerKeyType::Rsa).publicLine;
  ASSERT_TRUE(WriteWholeFile(t.KnownHosts(), "[127.0.0.1]:" + std::to_string(t.sshd.port()) + " " +
                                                 other.substr(0, other.rfind(' ')) + "\n"));
  for (const char* policy : {"StrictHostKeyChecking=ask", "StrictHostKeyChecking=accept-new"}) {
    std::vector<std::string> options = t.KeyOptions();
    options.insert(options.end(), {"-o", policy});
    PtySession run(t.Argv(options, {"mkdir", "never-made"}), t.Env());
    EXPECT_TRUE(run.Expect("WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!")) << run.output();
    EXPECT_TRUE(run.Expect("Host key verification failed.")) << run.output();
    EXPECT_EQ(run.Wait(), 255) << run.output();
    EXPECT_EQ(run.output().find("(yes/no"), std::string::npos) << run.output();
    struct stat info {};
    EXPECT_NE(stat(t.sshd.RootPath("never-made").c_str(), &info), 0);
  }
}

// One interactive session: folders, sorted listings without dot files, local and remote
// globs, the progress meter, completion of a remote name, and Ctrl-C that aborts a download,
// keeps the partial file and returns to the prompt.
TEST(ToolTerminal, InteractiveSession) {
  Terminal t;
  ASSERT_TRUE(t.started);
  PeerTempDir local("bvk-pty-local");
  t.sshd.MakeRootDir("d");
  t.sshd.WriteRootFile("d/beta.bin", std::string(3000, 'b'));
  t.sshd.WriteRootFile("d/alpha.bin", std::string(2000, 'a'));
  t.sshd.WriteRootFile("d/.hidden", "h");
  t.sshd.WriteRootFile("d/notes.txt", "n");
  // Large enough that the download is still running when the interrupt arrives.
  const std::string big = t.sshd.RootPath("d/zeros.img");
  ASSERT_EQ(truncate(t.sshd.WriteRootFile("d/zeros.img", "").c_str(), 1L << 30), 0);
  ASSERT_TRUE(WriteWholeFile(local.Path("up1.dat"), "one"));
  ASSERT_TRUE(WriteWholeFile(local.Path("up2.dat"), "two"));

  std::vector<std::string> options = t.KeyOptions();
  options.insert(options.end(), {"-o", "StrictHostKeyChecking=accept-new", "-R", "1",
                                 "--buffer-size", "8192", "-B", "8192"});
  PtySession run(t.Argv(options), t.Env());
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();

  run.Type("cd d\n");
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();
  run.Type("pwd\n");
  EXPECT_TRUE(run.Expect("Remote working directory: " + t.sshd.RootPath("d"))) << run.output();
  ASSERT_TRUE(run.Expect("sftp> "));
  run.Type("ls -1\n");
  EXPECT_TRUE(run.Expect("alpha.bin\r\nbeta.bin\r\nnotes.txt\r\nzeros.img\r\n")) << run.output();
  ASSERT_TRUE(run.Expect("sftp> "));
  run.Type("ls -1a\n");
  EXPECT_TRUE(run.Expect(".hidden\r\n")) << run.output();
  ASSERT_TRUE(run.Expect("sftp> "));
  run.Type("ls notes.txt\n");
  EXPECT_TRUE(run.Expect("notes.txt\r\n")) << run.output();
  ASSERT_TRUE(run.Expect("sftp> "));

  run.Type("lcd " + local.path() + "\n");
  ASSERT_TRUE(run.Expect("sftp> "));
  run.Type("get *.bin\n");
  EXPECT_TRUE(run.Expect("Fetching " + t.sshd.RootPath("d/alpha.bin"))) << run.output();
  EXPECT_TRUE(run.Expect("100%")) << run.output();  // the meter: name, percent, bytes, rate
  EXPECT_TRUE(run.Expect("Fetching " + t.sshd.RootPath("d/beta.bin"))) << run.output();
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();
  run.Type("put up*.dat\n");
  EXPECT_TRUE(run.Expect("Uploading up2.dat")) << run.output();
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();

  // Tab completes a remote name.
  run.Type("stat not\t");
  EXPECT_TRUE(run.Expect("stat notes.txt")) << run.output();
  run.Type("\n");
  EXPECT_TRUE(run.Expect("size         1")) << run.output();
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();

  run.Type("get zeros.img\n");
  ASSERT_TRUE(run.Expect("zeros.img")) << run.output();
  ASSERT_TRUE(run.Expect("% ")) << run.output();
  run.Type("\x03");
  EXPECT_TRUE(run.Expect("Interrupt")) << run.output();
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();
  run.Type("bye\n");
  EXPECT_EQ(run.Wait(), 0) << run.output();

  std::string text;
  EXPECT_TRUE(ReadWholeFile(local.Path("alpha.bin"), &text) && text == std::string(2000, 'a'));
  EXPECT_TRUE(ReadWholeFile(local.Path("beta.bin"), &text) && text == std::string(3000, 'b'));
  EXPECT_EQ(t.sshd.ReadRootFile("d/up1.dat"), "one");
  EXPECT_EQ(t.sshd.ReadRootFile("d/up2.dat"), "two");
  struct stat partial {};
  ASSERT_EQ(stat(local.Path("zeros.img").c_str(), &partial), 0) << "the partial file stays";
  EXPECT_LT(partial.st_size, 1L << 30);
  (void)big;
}

// What a person types at the prompt reaches the server as typed: UTF-8 names typed and
// completed, names with spaces completed with escapes, "~" in local paths, Ctrl-C dropping
// the half-typed line (the session goes on), and a server's name holding terminal escapes
// shown as octal, never sent to the terminal raw.
TEST(ToolTerminal, TypingCompletionAndNamesFromTheServer) {
  Terminal t;
  ASSERT_TRUE(t.started);
  t.sshd.MakeRootDir("d");
  t.sshd.WriteRootFile("d/r\xc3\xa9sum\xc3\xa9.txt", "cv");
  t.sshd.MakeRootDir("d/My Documents");
  t.sshd.WriteRootFile("d/My Documents/inner.txt", "in");
  t.sshd.WriteRootFile("d/red\x1b[31mname\x07", "x");
  mkdir(t.home.Path("upload-here").c_str(), 0755);
  t.sshd.MakeRootDir("d/g1");
  t.sshd.WriteRootFile("d/g2", "g");

  std::vector<std::string> options = t.KeyOptions();
  options.insert(options.end(), {"-o", "StrictHostKeyChecking=accept-new"});
  std::vector<std::string> env = t.Env();
  env.push_back("LC_ALL=C.UTF-8");
  PtySession run(t.Argv(options), env);
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();
  run.Type("cd d\n");
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();

  run.Type("ls r\xc3\xa9sum\xc3\xa9.txt\n");
  EXPECT_TRUE(run.Expect("r\xc3\xa9sum\xc3\xa9.txt\r\n")) << run.output();
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();
  run.Type("stat r\xc3\xa9s\t");
  EXPECT_TRUE(run.Expect("stat r\xc3\xa9sum\xc3\xa9.txt")) << run.output();
  run.Type("\n");
  EXPECT_TRUE(run.Expect("size         2")) << run.output();
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();

  run.Type("cd My\t");
  EXPECT_TRUE(run.Expect("cd My\\ Documents/")) << run.output();
  run.Type("\n");
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();
  run.Type("pwd\n");
  EXPECT_TRUE(run.Expect("Remote working directory: " + t.sshd.RootPath("d/My Documents")))
      << run.output();
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();
  run.Type("cd ..\n");
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();

  run.Type("lcd ~/upl\t");
  EXPECT_TRUE(run.Expect("lcd ~/upload-here/")) << run.output();
  run.Type("\n");
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();
  run.Type("lpwd\n");
  EXPECT_TRUE(run.Expect("Local working directory: " + t.home.Path("upload-here"))) << run.output();
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();
  run.Type("lcd ~\n");
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();
  run.Type("lpwd\n");
  EXPECT_TRUE(run.Expect("Local working directory: " + t.home.path() + "\r\n")) << run.output();
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();

  // Ctrl-C on a half-typed line: the line goes, the session stays.
  run.Type("mkdir never-made");
  ASSERT_TRUE(run.Expect("mkdir never-made")) << run.output();  // the editor has the line
  run.Type("\x03");
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();
  run.Type("ls -1\n");
  EXPECT_TRUE(run.Expect("red\\033[31mname\\007")) << run.output();
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();
  // At the prompt a glob item that fails is reported and the others still go.
  run.Type("rm g*\n");
  EXPECT_TRUE(run.Expect("Couldn't delete file")) << run.output();
  ASSERT_TRUE(run.Expect("sftp> ")) << run.output();
  run.Type("bye\n");
  EXPECT_EQ(run.Wait(), 0) << run.output();
  struct stat info {};
  EXPECT_NE(stat(t.sshd.RootPath("d/never-made").c_str(), &info), 0);
  EXPECT_NE(stat(t.sshd.RootPath("d/g2").c_str(), &info), 0) << "g2 was left";
  EXPECT_EQ(stat(t.sshd.RootPath("d/g1").c_str(), &info), 0);
  EXPECT_EQ(run.output().find("\x1b[31m"), std::string::npos) << "the escape reached the terminal";
  EXPECT_EQ(run.output().find('\x07'), std::string::npos) << "the bell reached the terminal";
}

}  // namespace
}  // namespace bvk::test
