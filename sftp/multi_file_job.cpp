#include "sftp/multi_file_job.h"

#include <utility>

#include "sftp/multi_file_paths.h"

namespace bvk {
namespace {

// A folder is not entered through more links than the system itself follows in one path: a
// bound for servers whose resolution cannot be trusted to show a cycle.
constexpr int kMaxLinkDepth = 40;

std::string JoinReal(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// A resolved path without a trailing "/" (the root stays "/").
std::string_view WithoutTrailingSeparator(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

DirItemTypes TypeOfListed(EntryKind kind) {
  switch (kind) {
    case EntryKind::kFolder:
      return typeDirectory;
    case EntryKind::kLink:
      return typeSymlink;
    default:
      return typeFile;
  }
}

}  // namespace

std::shared_ptr<MultiFileJob> MultiFileJob::Create(Host& host, LocalTree& local,
                                                   MultiFileSettings settings) {
  return std::shared_ptr<MultiFileJob>(new MultiFileJob(host, local, std::move(settings)));
}

MultiFileJob::MultiFileJob(Host& host, LocalTree& local, MultiFileSettings settings)
    : host_(host), local_(local), kind_(settings.kind), maxLevel_(settings.maxLevel) {
  bool hasLocal = kind_ == MultiFileKind::kGet || kind_ == MultiFileKind::kPut;
  if (hasLocal) localBase_ = LocalJobBase(settings.localFolder);
  remoteBase_ = RemoteJobBase(settings.remoteFolder);
}

// ---------------------------------------------------------------------------------------------
// Driving: every end of an operation, and every scheduled step, becomes one outcome that the
// loop below steps on. An operation that ends inside the call that started it leaves its
// outcome for the same loop, so steps never nest.
// ---------------------------------------------------------------------------------------------

void MultiFileJob::Start() {
  // A failure before the first item reports the starting folders.
  last_ = {localBase_, remoteBase_, typeDirectory};
  QueuedFolder base;
  auto keep = shared_from_this();
  driving_ = true;
  bool alive = true;
  if (TooLong(localBase_, remoteBase_)) {
    alive = FailItem(kJobErrorPathTooLong) != Flow::kGone && (over_ || NextItem());
  } else if (kind_ == MultiFileKind::kPut) {
    // A starting folder that is missing or no folder fails the job: a mistyped name must not
    // end as a successful copy of nothing.
    std::vector<LocalEntry> entries;
    if (!local_.ReadFolder(localBase_.empty() ? "." : localBase_, entries, base.localId)) {
      alive = FailItem(kSftpErrorInvalidLocalPath) != Flow::kGone && (over_ || NextItem());
    } else {
      enteredLocal_.insert(base.localId);
      for (const LocalEntry& entry : entries) {
        if (entry.kind == LocalKind::kFolder) {
          folders_.push_back(
              {.relative = entry.name, .localId = entry.folder, .localLink = entry.link});
        } else {
          files_.push_back({.relative = entry.name});
        }
      }
      alive = NextItem();
    }
  } else {
    RecordEntered(base);
    listing_ = base;
    // An empty base is the server's starting folder.
    alive = Begin(Pending::kList, {JobOperationKind::kListFolder, "",
                                   remoteBase_.empty() ? "." : remoteBase_}) != Flow::kGone;
  }
  if (!alive) return;
  driving_ = false;
  Drive();
}

void MultiFileJob::Continue() {
  if (!stepScheduled_ || over_) return;
  stepScheduled_ = false;
  outcome_ = Outcome{Pending::kContinue, 0, ""};
  Drive();
}

void MultiFileJob::OperationEnded(int code, std::string_view text) {
  if (pending_ == Pending::kNone || over_) return;
  outcome_ = Outcome{pending_, code, std::string(text)};
  pending_ = Pending::kNone;
  Drive();
}

void MultiFileJob::Drive() {
  if (driving_) return;  // the step under way takes the outcome when its call returns
  auto keep = shared_from_this();
  driving_ = true;
  while (!over_ && outcome_) {
    Outcome outcome = std::move(*outcome_);
    outcome_.reset();
    if (!Step(outcome)) return;  // the host is gone: touch nothing of it
  }
  driving_ = false;
}

bool MultiFileJob::Step(const Outcome& outcome) {
  switch (outcome.what) {
    case Pending::kResolveBase:
      // Without an answer the base's own text stands in; links then reach it only by that name.
      baseReal_ = std::string(WithoutTrailingSeparator(
          outcome.code == 0 && !resolved_.empty() ? std::string_view(resolved_) : remoteBase_));
      break;
    case Pending::kResolveLink: {
      Flow flow = LinkResolved(outcome.code);
      if (flow == Flow::kGone) return false;
      if (flow == Flow::kHold) return true;
      break;
    }
    case Pending::kListLink:
      // A link that cannot be listed is no folder: it is handled as a file next.
      if (outcome.code != 0) {
        files_.push_front({.relative = linkTried_.relative});
      }
      break;
    case Pending::kList:
    case Pending::kItem:
      if (outcome.code != 0) {
        Verdict verdict = ReportFailure(outcome.code, outcome.text);
        if (verdict == Verdict::kGone) return false;
        if (verdict == Verdict::kStopped) return true;
      }
      break;
    case Pending::kContinue:
    case Pending::kNone:
      break;
  }
  return NextItem();
}

bool MultiFileJob::NextItem() {
  while (!over_) {
    Flow flow = Flow::kNext;
    if (!files_.empty()) {
      flow = NextFile();
    } else if (!folders_.empty()) {
      QueuedFolder folder = std::move(folders_.front());
      folders_.pop_front();
      flow = EnterFolder(folder);
    } else if (!links_.empty()) {
      flow = ExamineLink();
    } else if (kind_ == MultiFileKind::kDelete && !removals_.empty()) {
      // Folders go after everything in them, the one entered last first; the starting folder
      // itself is never removed.
      Removal removal = std::move(removals_.back());
      removals_.pop_back();
      last_ = {removal.local, removal.remote, typeDirectory};
      flow = Begin(Pending::kItem, {JobOperationKind::kRemoveFolder, "", removal.remote});
    } else {
      return End(0, "");
    }
    if (flow == Flow::kGone) return false;
    if (flow == Flow::kHold) return true;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Items
// ---------------------------------------------------------------------------------------------

MultiFileJob::Flow MultiFileJob::NextFile() {
  QueuedFile file = std::move(files_.front());
  files_.pop_front();
  if (file.refusal != 0) {
    // Nothing is made of a refused name: no local path exists for it.
    last_ = {"", file.shownRemote, file.type};
    return FailItem(file.refusal);
  }
  std::string local = localBase_ + file.relative;
  std::string remote = remoteBase_ + file.relative;
  bool skip = false;
  if (!host_.LoopItem(local, remote, file.type, skip)) return Flow::kGone;
  last_ = {local, remote, file.type};
  if (skip) return Schedule();
  if (TooLong(local, remote)) return FailItem(kJobErrorPathTooLong);
  switch (kind_) {
    case MultiFileKind::kLoop:
      return Schedule();
    case MultiFileKind::kDelete:
      // A link is removed itself, never followed.
      return Begin(Pending::kItem, {JobOperationKind::kRemoveFile, "", remote});
    case MultiFileKind::kGet: {
      if (int code = local_.MakeFoldersBelow(localBase_, RelativeFolder(file.relative));
          code != 0) {
        return FailItem(code);
      }
      return Begin(Pending::kItem, {JobOperationKind::kDownload, local, remote});
    }
    case MultiFileKind::kPut:
      // A pipe would hold the job for ever once opened; a socket or device is no file to copy.
      if (local_.KindOf(local) == LocalKind::kSpecial) return FailItem(kJobErrorSpecialFile);
      return Begin(Pending::kItem, {JobOperationKind::kUpload, local, remote});
  }
  return Flow::kNext;
}

MultiFileJob::Flow MultiFileJob::EnterFolder(const QueuedFolder& folder) {
  FolderTreatment treatment = TreatFolder(maxLevel_, folder.relative);
  if (treatment == FolderTreatment::kDrop) return Flow::kNext;
  // A local link back to a folder entered already would make the walk endless.
  if (kind_ == MultiFileKind::kPut && folder.localLink &&
      enteredLocal_.count(folder.localId) != 0) {
    return Flow::kNext;
  }
  std::string local = localBase_ + folder.relative;
  std::string remote = remoteBase_ + folder.relative;
  DirItemTypes type = folder.viaLink ? typeSymlink : typeDirectory;
  bool skip = false;
  if (!host_.LoopItem(local, remote, type, skip)) return Flow::kGone;
  last_ = {local, remote, type};
  if (skip) return Schedule();
  if (TooLong(local, remote)) return FailItem(kJobErrorPathTooLong);
  bool enter = treatment == FolderTreatment::kEnter;

  if (kind_ == MultiFileKind::kPut) {
    if (enter && !ReadLocalFolder(folder)) {
      Verdict verdict = ReportFailure(kSftpErrorOpenLocal, host_.ErrorText(kSftpErrorOpenLocal));
      if (verdict == Verdict::kGone) return Flow::kGone;
      if (verdict == Verdict::kStopped) return Flow::kHold;
    }
    // The folder's uploads follow once it exists.
    return Begin(Pending::kItem, {JobOperationKind::kMakeFolder, "", remote});
  }
  if (kind_ == MultiFileKind::kDelete) removals_.push_back({local, remote});
  if (!enter) return Schedule();
  RecordEntered(folder);
  listing_ = folder;
  if (folder.viaLink) linkTried_ = folder;
  return Begin(folder.viaLink ? Pending::kListLink : Pending::kList,
               {JobOperationKind::kListFolder, "", remote});
}

MultiFileJob::Flow MultiFileJob::ExamineLink() {
  // A link the depth rule drops, or only reports, is never entered: no need to know where it
  // leads.
  FolderTreatment treatment = TreatFolder(maxLevel_, links_.front().relative);
  if (treatment != FolderTreatment::kEnter) {
    QueuedFolder folder = std::move(links_.front());
    links_.pop_front();
    folder.viaLink = true;
    if (treatment == FolderTreatment::kReportOnly) folders_.push_back(std::move(folder));
    return Flow::kNext;
  }
  // Whether a link leads back into the tree needs the real path of the base to compare with;
  // it is asked once, when the first link turns up.
  if (!baseReal_) {
    resolved_.clear();
    return Begin(Pending::kResolveBase,
                 {JobOperationKind::kResolvePath, "", remoteBase_.empty() ? "." : remoteBase_});
  }
  linkTried_ = std::move(links_.front());
  links_.pop_front();
  if (linkTried_.linkDepth >= kMaxLinkDepth) {
    files_.push_back({.relative = linkTried_.relative});
    return Flow::kNext;
  }
  resolved_.clear();
  return Begin(Pending::kResolveLink,
               {JobOperationKind::kResolvePath, "", remoteBase_ + linkTried_.relative});
}

MultiFileJob::Flow MultiFileJob::LinkResolved(int code) {
  bool known = code == 0 && !resolved_.empty();
  std::string real(WithoutTrailingSeparator(resolved_));
  // A link into a folder entered already (its own, an ancestor) is not entered again; what
  // that folder holds is copied under its real name.
  if (known && EnteredAlready(real)) return Flow::kNext;
  QueuedFolder folder = linkTried_;
  folder.viaLink = true;
  folder.linkDepth = linkTried_.linkDepth + 1;
  folder.anchoredAtBase = false;
  folder.real = known ? real : remoteBase_ + linkTried_.relative;
  linkTried_ = folder;
  folders_.push_back(std::move(folder));
  return Flow::kNext;
}

MultiFileJob::Flow MultiFileJob::Begin(Pending what, JobOperation operation) {
  pending_ = what;
  Failure failure;
  StartResult result = host_.StartOperation(operation, failure);
  if (result == StartResult::kGone) return Flow::kGone;
  // An operation that failed without starting ends as if it had run, with its code; one that
  // ended inside the call has left its outcome already.
  if (result == StartResult::kFailed && pending_ == what && !outcome_) {
    pending_ = Pending::kNone;
    outcome_ = Outcome{what, failure.code, std::move(failure.text)};
  }
  return Flow::kHold;
}

MultiFileJob::Flow MultiFileJob::Schedule() {
  stepScheduled_ = true;
  host_.ScheduleStep();
  return Flow::kHold;
}

MultiFileJob::Flow MultiFileJob::FailItem(int code) {
  Verdict verdict = ReportFailure(code, host_.ErrorText(code));
  if (verdict == Verdict::kGone) return Flow::kGone;
  return verdict == Verdict::kStopped ? Flow::kHold : Flow::kNext;
}

MultiFileJob::Verdict MultiFileJob::ReportFailure(int code, std::string_view text) {
  int reported = code;
  std::string recorded(text);
  if (!host_.LoopError(last_.local, last_.remote, last_.type, reported, recorded)) {
    return Verdict::kGone;
  }
  if (reported == 0) return Verdict::kGoOn;
  return End(code, recorded) ? Verdict::kStopped : Verdict::kGone;
}

bool MultiFileJob::End(int code, std::string_view text) {
  over_ = true;
  pending_ = Pending::kNone;
  std::string recorded(text);
  return host_.Finish(code, recorded);
}

// ---------------------------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------------------------

void MultiFileJob::EntriesListed(const std::vector<ListedEntry>& entries) {
  if (!AwaitsEntries()) return;
  for (const ListedEntry& entry : entries) SortRemoteEntry(listing_, entry);
}

void MultiFileJob::PathResolved(std::string_view path) {
  if (AwaitsResolution()) resolved_.assign(path);
}

void MultiFileJob::SortRemoteEntry(const QueuedFolder& folder, const ListedEntry& entry) {
  if (IsFolderSelfOrParent(entry.name)) return;
  EntryKind kind = ClassifyEntry(entry.permissions);
  if (kind == EntryKind::kOther) return;  // devices, pipes, sockets: nothing to copy
  if (!IsSafeEntryName(entry.name)) {
    files_.push_back({.type = TypeOfListed(kind),
                      .refusal = kJobErrorUnsafeName,
                      .shownRemote = remoteBase_ + JoinRelative(folder.relative, entry.name)});
    return;
  }
  std::string relative = JoinRelative(folder.relative, entry.name);
  switch (kind) {
    case EntryKind::kFile:
      files_.push_back({.relative = std::move(relative)});
      break;
    case EntryKind::kFolder:
      folders_.push_back(ChildFolder(folder, entry.name));
      break;
    case EntryKind::kLink:
      if (kind_ == MultiFileKind::kDelete) {
        files_.push_back({.relative = std::move(relative), .type = typeSymlink});
      } else {
        links_.push_back(ChildFolder(folder, entry.name));
      }
      break;
    case EntryKind::kOther:
      break;
  }
}

MultiFileJob::QueuedFolder MultiFileJob::ChildFolder(const QueuedFolder& parent,
                                                     std::string_view name) const {
  QueuedFolder child;
  child.relative = JoinRelative(parent.relative, name);
  child.linkDepth = parent.linkDepth;
  child.anchoredAtBase = parent.anchoredAtBase;
  child.real =
      parent.anchoredAtBase ? JoinRelative(parent.real, name) : JoinReal(parent.real, name);
  return child;
}

bool MultiFileJob::ReadLocalFolder(const QueuedFolder& folder) {
  std::vector<LocalEntry> entries;
  LocalFolderId id;
  if (!local_.ReadFolder(localBase_ + folder.relative, entries, id)) return false;
  enteredLocal_.insert(id);
  for (const LocalEntry& entry : entries) {
    std::string relative = JoinRelative(folder.relative, entry.name);
    if (entry.kind == LocalKind::kFolder) {
      folders_.push_back(
          {.relative = std::move(relative), .localId = entry.folder, .localLink = entry.link});
    } else {
      files_.push_back({.relative = std::move(relative)});
    }
  }
  return true;
}

void MultiFileJob::RecordEntered(const QueuedFolder& folder) {
  if (folder.anchoredAtBase) {
    enteredBelowBase_.insert(folder.real);
  } else {
    enteredReal_.insert(folder.real);
  }
}

bool MultiFileJob::EnteredAlready(std::string_view realPath) const {
  std::string path(realPath);
  if (enteredReal_.count(path) != 0) return true;
  if (!baseReal_) return false;
  const std::string& base = *baseReal_;
  if (path == base) return true;  // the starting folder is always entered
  std::string prefix = base == "/" ? base : base + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  return enteredBelowBase_.count(path.substr(prefix.size())) != 0;
}

bool MultiFileJob::TooLong(const std::string& local, const std::string& remote) const {
  return local.size() > kMaxJobPathBytes || remote.size() > kMaxJobPathBytes;
}

}  // namespace bvk
