// MultiFileJob: the walk behind GetFiles, PutFiles, DeleteFiles and LoopFiles. It keeps the
// queues of a breadth-first traversal, decides what each item is and what is done with it, and
// drives one ordinary operation at a time through its Host (list a remote folder, download,
// upload, make or remove a remote folder, remove a remote file, resolve a remote path). Each
// end of an operation comes back through OperationEnded and moves the walk on by one step.
//
// What the job guarantees whatever a server lists: every path it hands to an operation lies
// inside the bases it was given (a name that is empty, "." or "..", holds "/" or a zero byte is
// refused as an item and reported), no folder reached again through a link is entered twice,
// and no path is cut short. Paths the host renames in LoopItem are its own choice.
//
// Everything runs on the component's thread. A host call may destroy the component, and with
// it the Host: the job then returns at once and calls nothing more.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_numbers.h"
#include "bvkSFTP.h"
#include "sftp/local_tree.h"

namespace bvk {

// The values of the starting method's kind.
enum class MultiFileKind : int32_t {
  kLoop = 0,    // LoopFiles: report every item, transfer nothing
  kDelete = 1,  // DeleteFiles
  kPut = 2,     // PutFiles
  kGet = 3,     // GetFiles
};

struct MultiFileSettings {
  MultiFileKind kind = MultiFileKind::kLoop;
  int maxLevel = 5;  // 0: no limit
  std::string localFolder{};
  std::string remoteFolder{};
};

// One operation the job asks the component for.
enum class JobOperationKind {
  kListFolder,    // remote: the entries come through EntriesListed
  kDownload,      // remote → local
  kUpload,        // local → remote
  kMakeFolder,    // remote
  kRemoveFolder,  // remote
  kRemoveFile,    // remote
  kResolvePath,   // remote: the result comes through PathResolved
};

struct JobOperation {
  JobOperationKind kind = JobOperationKind::kListFolder;
  std::string local{};
  std::string remote{};
};

// One entry of a remote listing.
struct ListedEntry {
  std::string name{};
  uint32_t permissions = 0;
};

class MultiFileJob : public std::enable_shared_from_this<MultiFileJob> {
 public:
  enum class StartResult {
    kStarted,  // its end comes through OperationEnded (perhaps already did)
    kFailed,   // it did not start: the code and text stand in the failure
    kGone,     // the component went away
  };
  struct Failure {
    int code = 0;
    std::string text{};
  };

  class Host {
   public:
    virtual ~Host() = default;
    virtual StartResult StartOperation(const JobOperation& operation, Failure& failure) = 0;
    // The next step runs on a later turn of the message loop, through Continue.
    virtual void ScheduleStep() = 0;
    // The events; each returns the survived flag. LoopItem may change both paths and skip.
    virtual bool LoopItem(std::string& local, std::string& remote, DirItemTypes type,
                          bool& skip) = 0;
    // `code` comes back 0 when the host lets the job go on.
    virtual bool LoopError(std::string_view local, std::string_view remote, DirItemTypes type,
                           int& code, std::string_view text) = 0;
    // The job is over with `code` (0: success); the survived flag.
    virtual bool Finish(int code, std::string_view text) = 0;
    virtual std::string ErrorText(int code) = 0;
  };

  static std::shared_ptr<MultiFileJob> Create(Host& host, LocalTree& local,
                                              MultiFileSettings settings);
  MultiFileJob(const MultiFileJob&) = delete;
  MultiFileJob& operator=(const MultiFileJob&) = delete;

  // The first step: the starting folder is listed (remote jobs) or read and its items begun
  // (PutFiles).
  void Start();
  // The step ScheduleStep asked for.
  void Continue();
  // The operation the job started has ended.
  void OperationEnded(int code, std::string_view text);
  // A batch of entries of the listing in progress.
  void EntriesListed(const std::vector<ListedEntry>& entries);
  // The result of the path resolution in progress.
  void PathResolved(std::string_view path);

  // An operation of the job is outstanding, and which: the component routes its end, its
  // entries and its result here only then.
  bool AwaitsOperation() const { return pending_ != Pending::kNone; }
  bool AwaitsEntries() const {
    return pending_ == Pending::kList || pending_ == Pending::kListLink;
  }
  bool AwaitsResolution() const {
    return pending_ == Pending::kResolveBase || pending_ == Pending::kResolveLink;
  }
  bool Over() const { return over_; }

  const std::string& LocalBase() const { return localBase_; }
  const std::string& RemoteBase() const { return remoteBase_; }

 private:
  // What the outstanding operation is for.
  enum class Pending {
    kNone,
    kList,         // a folder's entries
    kListLink,     // a link tried as a folder: a failure is no error, the link is a file then
    kResolveBase,  // the starting folder's real path, asked when the first link turns up
    kResolveLink,  // a link's real path, to know whether it leads into a folder entered already
    kItem,         // the operation of a file or folder item
    kContinue,     // no operation: a scheduled step
  };
  struct Outcome {
    Pending what = Pending::kNone;
    int code = 0;
    std::string text{};
  };
  // What an item step did: took the next item at once, left the walk waiting (an operation or
  // a scheduled step), or found the component gone.
  enum class Flow { kNext, kHold, kGone };

  struct QueuedFile {
    std::string relative{};
    DirItemTypes type = typeFile;
    int refusal = 0;            // nonzero: refused with this code when its turn comes
    std::string shownRemote{};  // what LoopError shows for a refused name
  };
  struct QueuedFolder {
    std::string relative{};
    bool viaLink = false;  // a remote link tried as a folder
    int linkDepth = 0;     // remote links passed from the base down to here
    // Remote: the folder's real path, below the base (anchoredAtBase) or absolute (under a
    // link, from the server's resolution).
    bool anchoredAtBase = true;
    std::string real{};
    // Local: which folder it is, and whether the entry was a link.
    LocalFolderId localId{};
    bool localLink = false;
  };
  struct Removal {
    std::string local{};
    std::string remote{};
  };
  struct LastItem {
    std::string local{};
    std::string remote{};
    DirItemTypes type = typeDirectory;
  };
  enum class Verdict { kGoOn, kStopped, kGone };

  MultiFileJob(Host& host, LocalTree& local, MultiFileSettings settings);

  void Drive();
  bool Step(const Outcome& outcome);
  bool NextItem();
  Flow NextFile();
  Flow EnterFolder(const QueuedFolder& folder);
  Flow ExamineLink();
  Flow LinkResolved(int code);
  Flow Begin(Pending what, JobOperation operation);
  Flow Schedule();
  Flow FailItem(int code);
  Verdict ReportFailure(int code, std::string_view text);
  bool End(int code, std::string_view text);

  bool ReadLocalFolder(const QueuedFolder& folder);
  void SortRemoteEntry(const QueuedFolder& folder, const ListedEntry& entry);
  QueuedFolder ChildFolder(const QueuedFolder& parent, std::string_view name) const;
  void RecordEntered(const QueuedFolder& folder);
  bool EnteredAlready(std::string_view realPath) const;
  bool TooLong(const std::string& local, const std::string& remote) const;

  Host& host_;
  LocalTree& local_;
  MultiFileKind kind_;
  int maxLevel_;
  std::string localBase_;
  std::string remoteBase_;

  std::deque<QueuedFile> files_;
  std::deque<QueuedFolder> folders_;
  std::deque<QueuedFolder> links_;
  std::vector<Removal> removals_;  // DeleteFiles: folders entered, removed last in first out
  LastItem last_;

  Pending pending_ = Pending::kNone;
  std::optional<Outcome> outcome_;  // an end not yet stepped on
  bool driving_ = false;
  bool over_ = false;
  bool stepScheduled_ = false;
  QueuedFolder listing_;    // the folder whose entries are arriving
  QueuedFolder linkTried_;  // the link being resolved or listed
  std::string resolved_;    // the last resolution's result

  // Folders entered: remote ones by their real path (below the base, or absolute), local ones
  // by identity.
  std::optional<std::string> baseReal_;
  std::set<std::string> enteredBelowBase_;
  std::set<std::string> enteredReal_;
  std::set<LocalFolderId> enteredLocal_;
};

}  // namespace bvk
