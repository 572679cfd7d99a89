// The component's SFTP methods: each hands its arguments to the SFTP side, which runs the
// operation and reports through the component's routines.
#include "component/sftp_component.h"
#include "component/sftp_host.h"
#include "sftp/method_arguments.h"
#include "sftp/sftp_client.h"
#include "sftp/sftp_packet_stream.h"

namespace bvk {

void SftpComponent::SftpClientDeleter::operator()(SftpClient* client) const { delete client; }

// Creates the client on first use and returns that same object while sftp_ holds it. The methods
// below go through here instead of touching sftp_, so none of them has to test for a missing
// client.
SftpClient& SftpComponent::Sftp() {
  if (!sftp_) {
    sftp_.reset(new SftpClient(*sftpHost_, SftpSettingsNow()));
    // A client made late has missed earlier state changes, so it gets the current state and
    // channel before any caller can use it.
    sftp_->StateChanged(state_);
    // The client gets a plain pointer; ownership stays with sftpStream_.
    sftp_->SetChannel(sftpStream_.get());
  }
  return *sftp_;
}

// Returns a copy of the component's current values. A later change to a member does not reach an
// existing client by itself; SettingsChanged has to pass on a fresh copy.
SftpSettings SftpComponent::SftpSettingsNow() const {
  SftpSettings settings;
  settings.resume = resume_;
  // Only AscII turns text mode on; any other transfer mode leaves it off.
  settings.textMode = transferMode_ == AscII;
  settings.bufferSize = bufferSize_;
  settings.requestsInFlight = requestsInFlight_;
  settings.readBlockSize = readBlockSize_;
  settings.blocking = blocking_;
  settings.syncUploads = syncUploads_;
  settings.verifyTransfers = verifyTransfers_;
  return settings;
}

void SftpComponent::SettingsChanged() {
  // With no client yet there is nothing to update: Sftp() reads the settings when it creates one.
  // Calling Sftp() here would build a client merely because a property changed.
  if (sftp_) sftp_->UpdateSettings(SftpSettingsNow());
}

bool SftpComponent::DispatchSftpReply(SftpReply& reply) { return Sftp().DispatchReply(reply); }

HRESULT SftpComponent::MakeDir(VARIANT path) { return Sftp().MakeDir(path); }
HRESULT SftpComponent::RemoveDir(VARIANT path) { return Sftp().RemoveDir(path); }
HRESULT SftpComponent::DeleteFile(VARIANT path) { return Sftp().DeleteFile(path); }
HRESULT SftpComponent::Rename(BSTR newPath, VARIANT oldPath) {
  return Sftp().Rename(newPath, oldPath);
}
HRESULT SftpComponent::RealPath(VARIANT path) { return Sftp().RealPath(path); }

// The three listing methods run the same client operation and differ only in the kind they pass.
HRESULT SftpComponent::ListDir(VARIANT path) { return Sftp().List(kListLongLines, path); }
HRESULT SftpComponent::ListNames(VARIANT path) { return Sftp().List(kListNames, path); }
HRESULT SftpComponent::ListAttributes(VARIANT path) { return Sftp().List(kListAttributes, path); }
HRESULT SftpComponent::GetAttributes(VARIANT path, VARIANT_BOOL followLinks) {
  // VARIANT_TRUE is -1, not 1, so the flag is compared with 0 and any other value counts as true.
  return Sftp().GetAttributes(path, followLinks != 0);
}
HRESULT SftpComponent::SetAttributes(VARIANT path, VARIANT size, VARIANT uid, VARIANT gid,
                                     VARIANT permissions, VARIANT accessTime,
                                     VARIANT modificationTime) {
  // The null pointer stands for a missing high half: this form has a single size argument, while
  // SetAttributes64 passes the address of its sizeHi.
  return Sftp().SetAttributes(path, size, nullptr, uid, gid, permissions, accessTime,
                              modificationTime);
}
HRESULT SftpComponent::SetAttributes64(VARIANT path, VARIANT sizeLo, VARIANT sizeHi, VARIANT uid,
                                       VARIANT gid, VARIANT permissions, VARIANT accessTime,
                                       VARIANT modificationTime) {
  // sizeHi is this method's own parameter, so the pointer is valid only until the call returns.
  return Sftp().SetAttributes(path, sizeLo, &sizeHi, uid, gid, permissions, accessTime,
                              modificationTime);
}

// The file transfers: the gate first (a refused call leaves the running operation as it is),
// then the arguments into LocalPath and the remote path, and the client gets them as text.
HRESULT SftpComponent::StartUpload(VARIANT localFile, VARIANT remotePath, SftpUpload upload) {
  // Appending and writing at a position each fix where the data goes, so neither is accepted while
  // resume_ is on. The test precedes the gate and the arguments, so a refusal leaves LocalPath and
  // the remote path unchanged.
  if ((upload.append || upload.positional) && resume_) {
    return ReportError(kSftpErrorAppendWithResume);
  }
  if (HRESULT hr = CheckMethodGate(); FAILED(hr)) return hr;
  TakeTextArgument(localFile, LocalPathText());
  TakeTextArgument(remotePath, CurrentRemotePath());
  // The paths are read back from the component's own texts, not from the arguments, so this must
  // follow both TakeTextArgument calls.
  upload.local = LocalPathText().Ansi();
  upload.remote = CurrentRemotePath().Ansi();
  return Sftp().Upload(upload);
}

HRESULT SftpComponent::StartDownload(VARIANT localFile, VARIANT remoteFile,
                                     SftpDownload download) {
  if (HRESULT hr = CheckMethodGate(); FAILED(hr)) return hr;
  TakeTextArgument(localFile, LocalPathText());
  TakeTextArgument(remoteFile, CurrentRemotePath());
  // Comes after the gate, so a refused call does not clear an abort meant for the operation that
  // is still running.
  ClearAbort();
  download.local = LocalPathText().Ansi();
  download.remote = CurrentRemotePath().Ansi();
  // Into a folder, LocalPath names the file the download writes.
  const int error = PrepareDownloadTarget(download.local, download.remote);
  // Written back only if the target name changed, and before the error test, so LocalPath shows
  // the adjusted name even when the preparation failed.
  if (download.local != LocalPathText().Ansi()) LocalPathText().SetAnsi(download.local);
  if (error != 0) return ReportError(error);
  return Sftp().Download(download);
}

HRESULT SftpComponent::PutFile(VARIANT localFile, VARIANT remotePath) {
  return StartUpload(localFile, remotePath, {});
}
HRESULT SftpComponent::AppendFile(VARIANT localFile, VARIANT remotePath) {
  return StartUpload(localFile, remotePath, {.append = true});
}
HRESULT SftpComponent::GetFile(VARIANT localFile, VARIANT remoteFile) {
  return StartDownload(localFile, remoteFile, {});
}
HRESULT SftpComponent::PutFileAt(VARIANT localFile, VARIANT remotePath, LONG remotePosLo,
                                 LONG remotePosHi) {
  // The position arrives as two LONG halves, because the interface passes 32-bit numbers;
  // RemoteOffset joins them into the one value the client takes.
  return StartUpload(localFile, remotePath,
                     {.positional = true, .position = RemoteOffset(remotePosLo, remotePosHi)});
}
HRESULT SftpComponent::GetFileAt(VARIANT localFile, VARIANT remoteFile, LONG remotePosLo,
                                 LONG remotePosHi, LONG size) {
  // Both refusals come before StartDownload, so the stored paths stay as they were.
  if (size == 0) return ReportError(kSftpErrorZeroSize);
  // Tested here because StartDownload, unlike StartUpload, does not look at resume_ itself.
  if (resume_) return ReportError(kSftpErrorAppendWithResume);
  // The cast keeps the bits of size and reads them as unsigned, so -1 becomes a limit of
  // 4294967295 and 4096 stays 4096.
  return StartDownload(localFile, remoteFile,
                       {.positional = true,
                        .position = RemoteOffset(remotePosLo, remotePosHi),
                        .limit = static_cast<uint32_t>(size)});
}
HRESULT SftpComponent::PutData(BSTR data, VARIANT remoteFile) {
  // Data calls have no local file, so they bypass StartUpload and hand the remote argument to the
  // client unconverted. The last argument selects appending, which AppendData sets to true.
  return Sftp().PutData(data, remoteFile, false);
}
HRESULT SftpComponent::AppendData(BSTR data, VARIANT remoteFile) {
  return Sftp().PutData(data, remoteFile, true);
}
HRESULT SftpComponent::PutDataAt(BSTR data, VARIANT remoteFile, LONG remotePosLo,
                                 LONG remotePosHi) {
  return Sftp().PutDataAt(data, remoteFile, RemoteOffset(remotePosLo, remotePosHi));
}
HRESULT SftpComponent::GetData(VARIANT remoteFile) { return Sftp().GetData(remoteFile); }
HRESULT SftpComponent::GetDataAt(VARIANT remoteFile, LONG remotePosLo, LONG remotePosHi,
                                 LONG size) {
  return Sftp().GetDataAt(remoteFile, RemoteOffset(remotePosLo, remotePosHi), size);
}

HRESULT SftpComponent::RemoteOpen(BSTR remoteFile, RemotePermissions permission) {
  return Sftp().RemoteOpen(remoteFile, permission);
}
HRESULT SftpComponent::RemoteRead(LONG remotePosLo, LONG remotePosHi, LONG count, VARIANT type,
                                  VARIANT* result) {
  return Sftp().RemoteRead(RemoteOffset(remotePosLo, remotePosHi), count, type, result);
}
HRESULT SftpComponent::RemoteWrite(VARIANT data, LONG remotePosLo, LONG remotePosHi) {
  return Sftp().RemoteWrite(data, RemoteOffset(remotePosLo, remotePosHi));
}
HRESULT SftpComponent::RemoteClose() { return Sftp().RemoteClose(); }

}  // namespace bvk
