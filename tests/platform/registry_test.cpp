// The registry hive file: keys, default and named values, subtrees, the file's text form.
#include "platform/registry.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "scoped_env.h"
#include "tests/support/peer_process.h"

namespace bvk::registry {
namespace {

using test::PeerTempDir;
using test::ScopedEnv;

// Gives each test a hive path under its own temporary folder and points BVK_REGISTRY at it, so the
// registry calls work on that file alone. The members depend on their order: hive_ is built from
// folder_, and env_ from hive_. Destruction runs backwards, so the variable is restored before the
// folder object goes.
class Registry : public testing::Test {
 protected:
  PeerTempDir folder_{"bvk-registry"};
  std::string hive_ = folder_.Path("nested/bvk/registry");
  ScopedEnv env_{"BVK_REGISTRY", hive_.c_str()};

  // Reads the hive directly, past the registry calls, so a test can check the stored bytes. A file
  // that cannot be opened gives an empty string.
  std::string FileText() const {
    std::ifstream in(hive_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(Registry, DefaultAndNamedValuesReadBack) {
  const std::string key = "CLSID\\{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}\\InprocServer32";
  EXPECT_EQ(GetValue(key), std::nullopt);  // no file yet
  // An empty value name stands for the key's default value; GetValue without a name reads the same
  // one.
  ASSERT_TRUE(SetValue(key, "", "/opt/lib/libbvkSFTP.so"));
  ASSERT_TRUE(SetValue(key, "ThreadingModel", "Apartment"));
  EXPECT_EQ(GetValue(key), "/opt/lib/libbvkSFTP.so");
  EXPECT_EQ(GetValue(key, "ThreadingModel"), "Apartment");
  EXPECT_EQ(GetValue(key, "threadingmodel"), "Apartment");  // names ignore case
  EXPECT_EQ(GetValue("clsid\\{c13b7e58-92a4-4d1e-b6f0-3e8a5c71d294}\\inprocserver32"),
            "/opt/lib/libbvkSFTP.so");
  EXPECT_EQ(GetValue(key, "Missing"), std::nullopt);
  ASSERT_TRUE(SetValue(key, "THREADINGMODEL", "both"));  // replaces, keeps one value
  EXPECT_EQ(GetValue(key, "ThreadingModel"), "both");
  // The lookup alone would also pass if a second, stale entry were left behind, so the raw text is
  // searched for the old value.
  EXPECT_EQ(FileText().find("Apartment"), std::string::npos);
}

TEST_F(Registry, ParentsExistAndEmptyKeysCanBeCreated) {
  ASSERT_TRUE(SetValue("CLSID\\{A}\\InprocServer32", "", "x"));
  EXPECT_TRUE(KeyExists("CLSID"));
  EXPECT_TRUE(KeyExists("CLSID\\{A}"));
  EXPECT_EQ(GetValue("CLSID\\{A}"), std::nullopt);  // a parent has no default value
  ASSERT_TRUE(CreateKey("CLSID\\{A}\\Programmable"));
  EXPECT_TRUE(KeyExists("CLSID\\{A}\\Programmable"));
  ASSERT_TRUE(CreateKey("CLSID\\{A}\\Programmable"));  // again: nothing changes
  // Only direct children are listed, by their last name part and not by full path.
  EXPECT_EQ(SubKeys("CLSID\\{A}"), (std::vector<std::string>{"InprocServer32", "Programmable"}));
  // For SubKeys an empty path means the root, although SetValue and CreateKey refuse it as a key.
  EXPECT_EQ(SubKeys(""), std::vector<std::string>{"CLSID"});
  EXPECT_FALSE(KeyExists("CLSID\\{B}"));
}

TEST_F(Registry, DeletingATreeLeavesParentAndLookAlikeSiblings) {
  ASSERT_TRUE(SetValue("CLSID\\{A}", "", "first class"));
  ASSERT_TRUE(SetValue("CLSID\\{A}\\InprocServer32", "ThreadingModel", "both"));
  // "CLSID\{A}x" begins with the whole text of the deleted key. Matching by prefix without
  // requiring a separator after "{A}" would delete it too.
  ASSERT_TRUE(SetValue("CLSID\\{A}x", "", "a sibling whose name starts the same"));
  ASSERT_TRUE(DeleteKeyTree("clsid\\{a}"));
  EXPECT_FALSE(KeyExists("CLSID\\{A}"));
  EXPECT_FALSE(KeyExists("CLSID\\{A}\\InprocServer32"));
  EXPECT_TRUE(KeyExists("CLSID"));
  EXPECT_EQ(GetValue("CLSID\\{A}x"), "a sibling whose name starts the same");
  EXPECT_TRUE(DeleteKeyTree("CLSID\\{A}"));  // already gone
}

TEST_F(Registry, DeletingValues) {
  ASSERT_TRUE(SetValue("Key", "", "default"));
  ASSERT_TRUE(SetValue("Key", "Named", "named"));
  ASSERT_TRUE(DeleteValue("Key", "named"));
  EXPECT_EQ(GetValue("Key", "Named"), std::nullopt);
  // Removes the last value, yet the key itself must remain: keys live independently of their
  // values.
  ASSERT_TRUE(DeleteValue("Key", ""));
  EXPECT_EQ(GetValue("Key"), std::nullopt);
  EXPECT_TRUE(KeyExists("Key"));
  EXPECT_TRUE(DeleteValue("Key", "Named"));  // already gone
}

TEST_F(Registry, AwkwardTextSurvivesTheFile) {
  // An array rather than a pointer, so that sizeof counts past the inner nul. Subtracting 1 drops
  // just the terminator; building the string from a plain pointer would stop at the inner nul.
  static constexpr char kWithNul[] = "control \x01\x7F and nul \0 inside";
  // Each text holds something the line-based format could mistake for its own syntax, or bytes
  // that are not printable or not valid UTF-8. All must come back byte for byte.
  const std::string texts[] = {"",
                               "quote \" and backslash \\ and bracket ] [",
                               "line\nbreak\r\ttab",
                               std::string(kWithNul, sizeof(kWithNul) - 1),
                               "UTF-8 \xC3\xA9\xF0\x9F\x98\x80 and a raw byte \xFF",
                               "@=\"looks like a value line\""};
  int i = 0;
  for (const std::string& text : texts) {
    const std::string name = "Value" + std::to_string(i++);
    ASSERT_TRUE(SetValue("Odd \"key\" name", name, text));
    EXPECT_EQ(GetValue("Odd \"key\" name", name), text) << name;
  }
  // Value names need the same escaping as values: a bare quote followed by an equals sign would
  // look like the end of the name.
  ASSERT_TRUE(SetValue("Odd \"key\" name", "name with = and \"", "v"));
  EXPECT_EQ(GetValue("Odd \"key\" name", "name with = and \""), "v");
}

TEST_F(Registry, TheFileIsReadableTextAndReplacedWhole) {
  ASSERT_TRUE(SetValue("Brenvik.Sample.1\\CLSID", "", "{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}"));
  ASSERT_TRUE(SetValue("CLSID\\{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}\\InprocServer32",
                       "ThreadingModel", "Apartment"));
  const std::string text = FileText();
  EXPECT_NE(text.find("[Brenvik.Sample.1\\CLSID]\n@=\"{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[CLSID\\{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}\\InprocServer32]\n"
                      "\"ThreadingModel\"=\"Apartment\"\n"),
            std::string::npos)
      << text;
  struct stat info {};
  ASSERT_EQ(stat(hive_.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Only the hive and its lock file: no half-written copies are left behind.
  std::vector<std::string> names;
  DIR* dir = opendir(folder_.Path("nested/bvk").c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(dir);
  // readdir promises no order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry", "registry.lock"}));
}

TEST_F(Registry, HandWrittenFileIsRead) {
  ASSERT_TRUE(CreateKey("Seed"));  // makes the folders
  {
    // Truncating discards the "Seed" key. The inner block closes the stream, which flushes the
    // text before the first GetValue reads it.
    std::ofstream out(hive_, std::ios::trunc);
    // Covers what an editor may leave: a comment, a blank line and CRLF endings. The escape \x41
    // is the letter A, so the value reads as "vA". Key "A" has no section of its own and exists
    // only through "A\B".
    out << "# written by hand\r\n\r\n[A\\B]\r\n@=\"default\"\r\n\"N\"=\"v\\x41\"\r\n";
  }
  EXPECT_EQ(GetValue("A\\B"), "default");
  EXPECT_EQ(GetValue("A\\B", "n"), "vA");
  EXPECT_TRUE(KeyExists("A"));
}

TEST_F(Registry, DamagedFileIsNeitherReadNorOverwritten) {
  ASSERT_TRUE(SetValue("Key", "", "value"));
  const std::string damaged = "[Key]\n@=\"unterminated\n";
  {
    std::ofstream out(hive_, std::ios::trunc);
    out << damaged;
  }
  EXPECT_EQ(GetValue("Key"), std::nullopt);
  EXPECT_FALSE(KeyExists("Key"));
  // Changes must fail as well as reads. Treating the damaged file as empty would let this write
  // replace everything in it with one key.
  EXPECT_FALSE(SetValue("Key", "", "other"));
  EXPECT_FALSE(DeleteKeyTree("Key"));
  EXPECT_EQ(FileText(), damaged);
}

TEST_F(Registry, UnusableKeyNamesAreRefused) {
  // In order: no name, only a separator, an empty part in the middle, and a control character.
  for (const char* key : {"", "\\", "A\\\\B", "A\x01"}) {
    EXPECT_FALSE(SetValue(key, "", "x")) << key;
    EXPECT_FALSE(CreateKey(key)) << key;
  }
  ASSERT_TRUE(SetValue("\\Outer\\Inner\\", "", "x"));  // outer separators are dropped
  EXPECT_EQ(GetValue("Outer\\Inner"), "x");
}

// Two processes and two threads each add 15 values under their own key, 60 in all. Because a write
// replaces the whole file, writers that did not exclude each other would drop values added by the
// rest.
TEST_F(Registry, ConcurrentWritersLoseNothing) {
  constexpr int kPerWriter = 15;
  auto write = [](const std::string& who) {
    for (int i = 0; i < kPerWriter; ++i)
      if (!SetValue("Shared\\" + who, "v" + std::to_string(i), who)) return false;
    return true;
  };
  std::vector<pid_t> children;
  for (const char* who : {"process1", "process2"}) {
    // The children are forked before the thread starts, so neither copies a process in which that
    // thread is running.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit skips destructors and the test framework's own shutdown, which belong to the parent.
    // The exit status carries the result back.
    if (child == 0) _exit(write(who) ? 0 : 1);
    children.push_back(child);
  }
  bool threadOk = false;
  std::thread thread([&] { threadOk = write("thread"); });
  EXPECT_TRUE(write("main"));
  thread.join();
  EXPECT_TRUE(threadOk);
  for (pid_t child : children) {
    int status = 0;
    // Every child is waited for before the values are read, so the final check sees all the
    // writes.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (const char* who : {"process1", "process2", "thread", "main"})
    for (int i = 0; i < kPerWriter; ++i)
      EXPECT_EQ(GetValue(std::string("Shared\\") + who, "v" + std::to_string(i)), who);
}

TEST(RegistryPath, ChosenFromTheEnvironment) {
  {
    ScopedEnv chosen("BVK_REGISTRY", "/srv/hive");
    EXPECT_EQ(HivePath(), "/srv/hive");
  }
  // A null value removes the variable for the rest of the test, so the choice falls to the next
  // variables.
  ScopedEnv noChoice("BVK_REGISTRY", nullptr);
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(HivePath(), "/data/home/bvk/registry");
  }
  ScopedEnv home("HOME", "/home/someone");
  // Unset, empty and relative values are all passed over in favour of the folder under HOME.
  for (const char* data : {static_cast<const char*>(nullptr), "", "relative/path"}) {
    ScopedEnv unusable("XDG_DATA_HOME", data);
    EXPECT_EQ(HivePath(), "/home/someone/.local/share/bvk/registry");
  }
}

}  // namespace
}  // namespace bvk::registry
