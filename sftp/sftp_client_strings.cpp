// String and positional transfers. Strings travel through a temporary file (readable and
// writable by the owner only, and without a name on disk, so nothing of it outlives the process),
// so the engine always moves data between a local file and a remote handle.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/system.h"
#include "sftp/method_arguments.h"
#include "sftp/sftp_client.h"

namespace bvk {

namespace {

constexpr size_t kTemporaryPiece = 16384;
// Where this process reaches its own descriptors by name.
constexpr char kOwnDescriptors[] = "/proc/self/fd/";

}  // namespace

void SftpClient::DropTemporaryFile() {
  if (temporaryFd_ >= 0) {
    close(temporaryFd_);  // the file had no name: this frees it
    temporaryFd_ = -1;
  } else if (!temporaryPath_.empty()) {
    unlink(temporaryPath_.c_str());
  }
  temporaryPath_.clear();
}

HRESULT SftpClient::PrepareTemporaryFile(std::string_view contents) {
  DropTemporaryFile();
  // The engine opens its local file by name; a nameless file is reached through this process's
  // own descriptor. Without that view of descriptors, a named file serves, removed at the end.
  int fd = -1;
  if (access(kOwnDescriptors, X_OK) == 0) {
    fd = CreateUnlinkedTemporaryFile();
    if (fd < 0) return host_.ReportError(kSftpErrorTemporaryFile);
    temporaryFd_ = fd;
    temporaryPath_ = kOwnDescriptors + std::to_string(fd);
    fd = dup(fd);
  } else {
    std::string path = CreateTemporaryFile();
    if (path.empty()) return host_.ReportError(kSftpErrorTemporaryFile);
    temporaryPath_ = path;
    // The file was made exclusively; it is opened again by name without O_CREAT, so nothing
    // another user placed there in between can be written through.
    fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) {
    DropTemporaryFile();
    return host_.ReportError(kSftpErrorTemporaryFile);
  }
  bool written = true;
  for (size_t done = 0; written && done < contents.size();) {
    size_t piece = std::min(kTemporaryPiece, contents.size() - done);
    ssize_t n = write(fd, contents.data() + done, piece);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  close(fd);
  if (!written) {
    DropTemporaryFile();
    return host_.ReportError(kSftpErrorTemporaryFile);
  }
  return S_OK;
}

void SftpClient::TakeTemporaryFileAsText() {
  // Each piece counts up to its first zero byte. The pieces are joined before they are
  // converted, so a character whose bytes straddle two pieces stays one character.
  std::string text;
  int fd = open(temporaryPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char piece[kTemporaryPiece];
    for (;;) {
      ssize_t n = read(fd, piece, sizeof piece);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::string_view bytes(piece, static_cast<size_t>(n));
      text.append(bytes.substr(0, bytes.find('\0')));
    }
    close(fd);
  }
  host_.ListItemText().SetAnsi(text);
  DropTemporaryFile();
}

HRESULT SftpClient::PutData(BSTR data, const VARIANT& remoteFile, bool append) {
  if (append && settings_.resume) return host_.ReportError(kSftpErrorAppendWithResume);
  // A refused call leaves the running operation as it is: the gate comes first.
  if (HRESULT hr = host_.CheckMethodGate(); FAILED(hr)) return hr;
  ResetTransfer();
  std::string bytes = WideToAnsi(BstrView(data));
  TakeTextArgument(remoteFile, host_.CurrentRemotePath());
  if (HRESULT hr = PrepareTemporaryFile(bytes); FAILED(hr)) return hr;
  return BeginUpload(temporaryPath_, host_.CurrentRemotePath().Ansi(), true, {.append = append});
}

HRESULT SftpClient::PutDataAt(BSTR data, const VARIANT& remoteFile, uint64_t position) {
  if (settings_.resume) return host_.ReportError(kSftpErrorAppendWithResume);
  // A refused call leaves the running operation as it is: the gate comes first.
  if (HRESULT hr = host_.CheckMethodGate(); FAILED(hr)) return hr;
  ResetTransfer();
  std::string bytes = WideToAnsi(BstrView(data));
  TakeTextArgument(remoteFile, host_.CurrentRemotePath());
  if (HRESULT hr = PrepareTemporaryFile(bytes); FAILED(hr)) return hr;
  return BeginUpload(temporaryPath_, host_.CurrentRemotePath().Ansi(), true,
                     {.positional = true, .position = position});
}

HRESULT SftpClient::GetData(const VARIANT& remoteFile) {
  // A refused call leaves the running operation as it is: the gate comes first.
  if (HRESULT hr = host_.CheckMethodGate(); FAILED(hr)) return hr;
  ResetTransfer();
  TakeTextArgument(remoteFile, host_.CurrentRemotePath());
  if (HRESULT hr = PrepareTemporaryFile({}); FAILED(hr)) return hr;
  return BeginDownload(temporaryPath_, host_.CurrentRemotePath().Ansi(), true, {});
}

HRESULT SftpClient::GetDataAt(const VARIANT& remoteFile, uint64_t position, LONG size) {
  if (size == 0) return host_.ReportError(kSftpErrorZeroSize);
  if (settings_.resume) return host_.ReportError(kSftpErrorAppendWithResume);
  // A refused call leaves the running operation as it is: the gate comes first.
  if (HRESULT hr = host_.CheckMethodGate(); FAILED(hr)) return hr;
  ResetTransfer();
  TakeTextArgument(remoteFile, host_.CurrentRemotePath());
  if (HRESULT hr = PrepareTemporaryFile({}); FAILED(hr)) return hr;
  return BeginDownload(
      temporaryPath_, host_.CurrentRemotePath().Ansi(), true,
      {.positional = true, .position = position, .limit = static_cast<uint32_t>(size)});
}

}  // namespace bvk
