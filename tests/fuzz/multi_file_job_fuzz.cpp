// A multi-file job fed by a hostile server: every listing the job asks for is answered with the
// next NAME reply body of the input, every path resolution with the next piece of text. Whatever
// the names, kinds and resolutions, every path the job hands to an operation or reports in
// LoopItem lies inside its bases, and the job ends.
//
// Input: kind byte (low bits: GetFiles, DeleteFiles, LoopFiles; 0x80: operations end inside the
// call that started them), MaxLevel byte, then pieces of two length bytes (big-endian) and that
// many bytes each.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/local_tree.h"
#include "sftp/multi_file_job.h"
#include "sftp/multi_file_paths.h"
#include "sftp/sftp_reply.h"

namespace {

using bvk::JobOperation;
using bvk::JobOperationKind;
using bvk::MultiFileJob;

constexpr const char* kRemoteBase = "/srv/base/";
constexpr const char* kLocalBase = "/home/user/copy/";
constexpr int kTurnLimit = 1 << 20;

void Require(bool condition) {
  if (!condition) std::abort();
}

// `path` is `base` followed by a path of safe names; with `baseItself`, the base alone too.
void RequireInside(std::string_view path, std::string_view base, bool baseItself = false) {
  Require(path.substr(0, base.size()) == base);
  std::string_view rest = path.substr(base.size());
  if (rest.empty() && baseItself) return;
  if (baseItself && rest.back() == '/') rest.remove_suffix(1);
  Require(bvk::StaysInsideBase(rest));
}

class Pieces {
 public:
  Pieces(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Next(std::string& piece) {
    if (size_ < 2) return false;
    size_t length = (size_t{data_[0]} << 8) | data_[1];
    data_ += 2;
    size_ -= 2;
    length = std::min(length, size_);
    piece.assign(reinterpret_cast<const char*>(data_), length);
    data_ += length;
    size_ -= length;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

class LocalFolders final : public bvk::LocalTree {
 public:
  bool ReadFolder(const std::string&, std::vector<bvk::LocalEntry>&, bvk::LocalFolderId&) override {
    return false;
  }
  bvk::LocalKind KindOf(const std::string&) override { return bvk::LocalKind::kFile; }
  bool MakeFolders(const std::string& path) override {
    RequireInside(path, kLocalBase, true);
    return true;
  }
};

class HostileHost final : public MultiFileJob::Host {
 public:
  HostileHost(Pieces pieces, bvk::MultiFileKind kind, bool endInsideStart)
      : pieces_(pieces), kind_(kind), endInsideStart_(endInsideStart) {}

  std::shared_ptr<MultiFileJob> job;
  bool finished = false;
  std::deque<std::function<void()>> loop;

  MultiFileJob::StartResult StartOperation(const JobOperation& operation,
                                           MultiFileJob::Failure&) override {
    // The starting folder is listed and resolved as itself; everything else lies below it.
    bool baseItself = operation.kind == JobOperationKind::kListFolder ||
                      operation.kind == JobOperationKind::kResolvePath;
    RequireInside(operation.remote, kRemoteBase, baseItself);
    if (operation.kind == JobOperationKind::kDownload) RequireInside(operation.local, kLocalBase);
    if (operation.kind == JobOperationKind::kUpload) std::abort();
    auto finish = [this, operation] { Answer(operation); };
    if (endInsideStart_) {
      finish();
    } else {
      loop.push_back(finish);
    }
    return MultiFileJob::StartResult::kStarted;
  }

  void ScheduleStep() override {
    loop.push_back([this] { job->Continue(); });
  }

  bool LoopItem(std::string& local, std::string& remote, DirItemTypes, bool&) override {
    RequireInside(remote, kRemoteBase);
    if (kind_ == bvk::MultiFileKind::kGet) {
      RequireInside(local, kLocalBase);
    } else {
      Require(bvk::StaysInsideBase(local));
    }
    return true;
  }

  bool LoopError(std::string_view, std::string_view, DirItemTypes, int& code,
                 std::string_view) override {
    code = 0;  // go on, to reach as much of the walk as possible
    return true;
  }

  bool Finish(int code, std::string_view) override {
    Require(code == 0 && !finished);
    finished = true;
    return true;
  }

  std::string ErrorText(int) override { return "failure"; }

 private:
  void Answer(const JobOperation& operation) {
    // Only listings and resolutions take a piece of the input.
    std::string piece;
    bool asks = operation.kind == JobOperationKind::kListFolder ||
                operation.kind == JobOperationKind::kResolvePath;
    bool given = asks && pieces_.Next(piece);
    int code = 0;
    if (operation.kind == JobOperationKind::kListFolder) {
      if (given && piece.empty()) {
        code = 30018;
      } else if (given) {
        bvk::ByteBuffer body;
        body.Append(reinterpret_cast<const uint8_t*>(piece.data()),
                    static_cast<uint32_t>(piece.size()));
        bvk::SftpNameReply reply;
        bvk::DecodeNameReply(body, reply);
        std::vector<bvk::ListedEntry> entries;
        for (const bvk::SftpNameEntry& entry : reply.entries) {
          entries.push_back({entry.fileName, entry.attributes.permissions});
        }
        job->EntriesListed(entries);
      }
    } else if (operation.kind == JobOperationKind::kResolvePath) {
      if (given && !piece.empty()) {
        job->PathResolved(piece);
      } else {
        code = 30018;
      }
    }
    job->OperationEnded(code, code == 0 ? "" : "Server returned an error: failure");
  }

  Pieces pieces_;
  bvk::MultiFileKind kind_;
  bool endInsideStart_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x100000) return 0;
  static const bvk::MultiFileKind kKinds[] = {bvk::MultiFileKind::kGet, bvk::MultiFileKind::kDelete,
                                              bvk::MultiFileKind::kLoop};
  bvk::MultiFileKind kind = kKinds[(data[0] & 0x7F) % 3];
  LocalFolders local;
  HostileHost host(Pieces(data + 2, size - 2), kind, (data[0] & 0x80) != 0);
  host.job = MultiFileJob::Create(host, local,
                                  {.kind = kind,
                                   .maxLevel = data[1] % 8,
                                   .localFolder = kLocalBase,
                                   .remoteFolder = kRemoteBase});
  host.job->Start();
  for (int turns = 0; !host.loop.empty(); ++turns) {
    Require(turns < kTurnLimit);  // a walk that does not end
    auto next = std::move(host.loop.front());
    host.loop.pop_front();
    next();
  }
  Require(host.finished);
  return 0;
}
