// A multi-file job driven in memory: a remote tree of folders, files and links held in a map,
// a host that answers the job's operations from it on a little loop of its own (or inside the
// call that started them), and a log of every operation and event in the order they happened.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sftp/local_tree.h"
#include "sftp/multi_file_job.h"

namespace bvk::test {

// The remote side: absolute paths ("/r/a.txt") to what they are.
struct RemoteNode {
  enum Kind { kFile, kFolder, kLink, kDevice } kind = kFile;
  std::string target{};  // a link's target, absolute
};

class RemoteTree {
 public:
  std::map<std::string, RemoteNode> nodes;

  void File(const std::string& path) { nodes[path] = {RemoteNode::kFile}; }
  void Folder(const std::string& path) { nodes[path] = {RemoteNode::kFolder}; }
  void Link(const std::string& path, const std::string& target) {
    nodes[path] = {RemoteNode::kLink, target};
  }

  // Links followed in every component; empty when nothing is there.
  std::string Resolve(const std::string& path, int depth = 0) const {
    if (depth > 40) return "";
    std::string current;
    size_t start = 1;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      std::string name = path.substr(start, end - start);
      start = end + 1;
      if (name.empty() || name == ".") continue;
      current += "/" + name;
      auto found = nodes.find(current);
      if (found == nodes.end()) return "";
      if (found->second.kind == RemoteNode::kLink) {
        current = Resolve(found->second.target, depth + 1);
        if (current.empty()) return "";
      }
    }
    return current.empty() ? "/" : current;
  }

  // The entries of the folder `path` leads to; false when it leads to no folder.
  bool List(const std::string& path, std::vector<ListedEntry>& entries) const {
    std::string real = Resolve(path);
    if (real.empty() || (real != "/" && nodes.at(real).kind != RemoteNode::kFolder)) return false;
    entries = {{".", 0x41ED}, {"..", 0x41ED}};
    std::string prefix = real == "/" ? "/" : real + "/";
    for (const auto& [name, node] : nodes) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      std::string rest = name.substr(prefix.size());
      if (rest.empty() || rest.find('/') != std::string::npos) continue;
      static const uint32_t kModes[] = {0x81A4, 0x41ED, 0xA1FF, 0x21B6};
      entries.push_back({rest, kModes[node.kind]});
    }
    return true;
  }
};

// A local side that only records: folders made (or refused), kinds of paths as told.
class RecordingLocalTree final : public LocalTree {
 public:
  std::vector<std::string> made;
  std::string refuse;  // MakeFolders of this path fails
  std::map<std::string, LocalKind> kinds;

  bool ReadFolder(const std::string&, std::vector<LocalEntry>&, LocalFolderId&) override {
    return false;
  }
  LocalKind KindOf(const std::string& path) override {
    auto found = kinds.find(path);
    return found == kinds.end() ? LocalKind::kFile : found->second;
  }
  bool MakeFolders(const std::string& path) override {
    if (path == refuse) return false;
    made.push_back(path);
    return true;
  }
};

class FakeJobHost final : public MultiFileJob::Host {
 public:
  // What the host has done and seen, one line each: "list R", "get L R", "put L R",
  // "mkdir R", "rmdir R", "rm R", "resolve R", "item TYPE L R", "error TYPE CODE L R", "done N".
  std::vector<std::string> log;
  RemoteTree remote;
  LocalTree* local = nullptr;
  bool endInsideStart = false;  // operations end inside the call that started them
  // Operations (by their log line) that end with a code, and remote paths whose operations
  // fail without starting.
  std::map<std::string, int> failing;
  std::map<std::string, int> refusedAtStart;
  // Listings given entry by entry instead of from the tree (names no map could hold).
  std::map<std::string, std::vector<ListedEntry>> listings;
  std::function<void(std::string& local, std::string& remote, DirItemTypes, bool& skip)> onItem;
  std::function<void(int& code)> onError = [](int&) {};
  std::function<bool()> gone;  // the host goes away inside an event when this holds
  bool finished = false;
  int finishCode = -1;

  std::shared_ptr<MultiFileJob> job;

  void Make(MultiFileSettings settings) {
    job = MultiFileJob::Create(*this, local != nullptr ? *local : recording_, std::move(settings));
  }
  RecordingLocalTree& recording() { return recording_; }

  // Starts the job and runs the loop until it is over; false when it did not end in time.
  bool Run(int limit = 100000) {
    job->Start();
    for (int turns = 0; !loop_.empty() && turns < limit; ++turns) {
      auto next = std::move(loop_.front());
      loop_.pop_front();
      next();
    }
    return finished;
  }

  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : log) {
      if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    }
    return lines;
  }

  MultiFileJob::StartResult StartOperation(const JobOperation& operation,
                                           MultiFileJob::Failure& failure) override {
    static const char* kNames[] = {"list", "get", "put", "mkdir", "rmdir", "rm", "resolve"};
    std::string line = kNames[static_cast<int>(operation.kind)];
    if (!operation.local.empty()) line += " " + operation.local;
    line += " " + operation.remote;
    log.push_back(line);
    if (auto refused = refusedAtStart.find(operation.remote); refused != refusedAtStart.end()) {
      failure = {refused->second, "refused at once"};
      return MultiFileJob::StartResult::kFailed;
    }
    auto finish = [this, operation, line] {
      int code = 0;
      if (auto failed = failing.find(line); failed != failing.end()) {
        code = failed->second;
      } else if (auto given = listings.find(operation.remote); given != listings.end()) {
        job->EntriesListed(given->second);
      } else if (operation.kind == JobOperationKind::kListFolder) {
        std::vector<ListedEntry> entries;
        if (remote.List(operation.remote, entries)) {
          job->EntriesListed(entries);
        } else {
          code = 30018;
        }
      } else if (operation.kind == JobOperationKind::kResolvePath) {
        std::string real = remote.Resolve(operation.remote);
        if (real.empty()) {
          code = 30018;
        } else {
          job->PathResolved(real);
        }
      }
      job->OperationEnded(code, code == 0 ? "" : "Server returned an error: failure");
    };
    if (endInsideStart) {
      finish();
    } else {
      loop_.push_back(finish);
    }
    return MultiFileJob::StartResult::kStarted;
  }

  void ScheduleStep() override {
    loop_.push_back([this] { job->Continue(); });
  }

  bool LoopItem(std::string& localPath, std::string& remotePath, DirItemTypes type,
                bool& skip) override {
    log.push_back("item " + std::to_string(type) + " " + localPath + " " + remotePath);
    if (onItem) onItem(localPath, remotePath, type, skip);
    return !(gone && gone());
  }

  bool LoopError(std::string_view localPath, std::string_view remotePath, DirItemTypes type,
                 int& code, std::string_view) override {
    log.push_back("error " + std::to_string(type) + " " + std::to_string(code) + " " +
                  std::string(localPath) + " " + std::string(remotePath));
    onError(code);
    return !(gone && gone());
  }

  bool Finish(int code, std::string_view) override {
    log.push_back("done " + std::to_string(code));
    finished = true;
    finishCode = code;
    return true;
  }

  std::string ErrorText(int code) override { return "text of " + std::to_string(code); }

 private:
  RecordingLocalTree recording_;
  std::deque<std::function<void()>> loop_;
};

}  // namespace bvk::test
