// The members of IbvkSFTPCom2 that use the SFTP extensions a server announces: each checks the
// method gate, then that the server offers what the method needs (30095 before anything is
// sent otherwise), and hands the SFTP client the operation to run.
#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "component/sftp_component.h"
#include "sftp/method_arguments.h"
#include "sftp/sftp_client.h"
#include "sftp/sftp_extensions.h"

namespace bvk {
namespace {

// The operation a method runs, or why it cannot run.
struct ExtensionPlan {
  // Either this is set and the two fields below are unused, or it is empty and refusal says why.
  // RunPlanned decides by this field alone.
  std::optional<ExtensionOperation> operation;
  int refusal = 0;          // an error number when there is no operation
  std::string refusalText;  // its text (which extension is missing)
};

ExtensionPlan Planned(ExtensionOperation operation) { return {std::move(operation), 0, {}}; }
ExtensionPlan Refused(int code) { return {std::nullopt, code, {}}; }
ExtensionPlan NotOffered(std::string_view name) {
  // The text names the missing extension, and its presence makes RunPlanned report it in place of
  // the error number's own text.
  return {std::nullopt, kSftpErrorExtensionNotOffered, ExtensionNotOfferedText(name)};
}

HRESULT RunPlanned(SftpComponent& component,
                   const std::function<ExtensionPlan(const ServerProfile&)>& plan) {
  // The gate comes first, so the client and its profile are not used, and the plan does not run,
  // when it fails. A plan may change the current remote path, which a call stopped here therefore
  // leaves as it was.
  if (HRESULT hr = component.CheckMethodGate(); FAILED(hr)) return hr;
  SftpClient& client = component.Sftp();
  // The plan does its checks against the server's profile and builds the operation; nothing is
  // handed to the client to run until it has succeeded.
  ExtensionPlan planned = plan(client.Profile());
  if (!planned.operation) {
    if (planned.refusalText.empty()) return component.ReportError(planned.refusal);
    return component.ReportError(planned.refusal, planned.refusalText);
  }
  return client.RunExtension(std::move(*planned.operation));
}

// A path argument: the current remote path replaced when a text is given.
std::string PathArgument(SftpComponent& component, const VARIANT& path) {
  // This has a lasting effect: a given text becomes the component's current remote path, and later
  // calls without a path use it. Callers therefore run it inside the plan, after the gate.
  TakeTextArgument(path, component.CurrentRemotePath());
  return component.CurrentRemotePath().Ansi();
}

// "1000,0,33" as ids; nullopt for a text that is not such a list (empty is none).
std::optional<std::vector<uint32_t>> IdList(std::string_view text) {
  std::vector<uint32_t> ids;
  while (!text.empty()) {
    size_t comma = text.find(',');
    // Without a comma, find gives npos and substr takes all that is left, so the last id needs no
    // special case.
    std::string_view item = text.substr(0, comma);
    uint32_t id = 0;
    // from_chars takes no leading blank or sign, and reports a value beyond 32 bits as an error:
    // 4294967295 passes, 4294967296 does not. Comparing end with the item's end refuses "12x",
    // where the digits alone would parse.
    auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), id);
    if (item.empty() || error != std::errc{} || end != item.data() + item.size()) {
      return std::nullopt;
    }
    ids.push_back(id);
    // Each pass drops one item and its comma: "1000,0,33" becomes "0,33", then "33", then empty.
    // An empty item in front or in the middle, as in ",5" or "5,,6", is refused above.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  // The limit counts entries, so an id given twice counts twice.
  if (ids.size() > kMaxOwnerIds) return std::nullopt;
  return ids;
}

}  // namespace

HRESULT SftpComponent::get_ServerExtensions(BSTR* value) {
  if (value == nullptr) return E_POINTER;
  std::string text;
  // Without a connection the result is an empty text and success, not an error, and the client is
  // not asked for a profile.
  if (Connection() != nullptr) text = ExtensionListText(Sftp().Profile().extensions);
  WideText wide;
  wide.SetAnsi(text);
  *value = wide.Copy();
  return S_OK;
}

HRESULT SftpComponent::get_SyncUploads(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = syncUploads_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT SftpComponent::put_SyncUploads(VARIANT_BOOL value) {
  // Any value but zero counts as true, so a host that passes 1 instead of VARIANT_TRUE gets what
  // it meant. There is no state test: this may change during a connection, and SettingsChanged is
  // told at once.
  syncUploads_ = value != VARIANT_FALSE;
  SettingsChanged();
  return S_OK;
}

HRESULT SftpComponent::get_VerifyTransfers(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = verifyTransfers_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT SftpComponent::put_VerifyTransfers(VARIANT_BOOL value) {
  // Follows the same rule as SyncUploads: any nonzero value is true, and a change is accepted
  // while connected.
  verifyTransfers_ = value != VARIANT_FALSE;
  SettingsChanged();
  return S_OK;
}

HRESULT SftpComponent::CreateSymlink(BSTR linkPath, BSTR targetPath) {
  // The lambda captures these strings by reference. That works because RunPlanned calls the plan
  // before it returns, while they are still alive.
  std::string link = WideToAnsi(linkPath);
  std::string target = WideToAnsi(targetPath);
  return RunPlanned(*this, [&](const ServerProfile& profile) {
    // Servers differ in which path of a symlink request comes first, so the order is taken from
    // the profile. No extension is checked because symlink is a request of the SFTP protocol
    // itself.
    return Planned(ExtensionOperation::Symlink(link, target, profile.SymlinkTargetFirst()));
  });
}

HRESULT SftpComponent::ReadLink(VARIANT path) {
  return RunPlanned(*this, [&](const ServerProfile&) {
    return Planned(ExtensionOperation::ReadLink(PathArgument(*this, path)));
  });
}

HRESULT SftpComponent::PosixRename(BSTR oldPath, BSTR newPath) {
  std::string from = WideToAnsi(oldPath);
  std::string to = WideToAnsi(newPath);
  return RunPlanned(*this, [&](const ServerProfile& profile) {
    // The version must match as well as the name, since another version could mean a different
    // request layout.
    if (!profile.Offers(kPosixRenameExtension, "1")) return NotOffered(kPosixRenameExtension);
    return Planned(ExtensionOperation::PosixRename(from, to));
  });
}

HRESULT SftpComponent::CreateHardLink(BSTR linkPath, BSTR targetPath) {
  std::string link = WideToAnsi(linkPath);
  std::string target = WideToAnsi(targetPath);
  return RunPlanned(*this, [&](const ServerProfile& profile) {
    if (!profile.Offers(kHardlinkExtension, "1")) return NotOffered(kHardlinkExtension);
    return Planned(ExtensionOperation::Hardlink(link, target));
  });
}

HRESULT SftpComponent::StatVfs(VARIANT path) {
  return RunPlanned(*this, [&](const ServerProfile& profile) {
    // The offer is checked before PathArgument runs, so a refused call leaves the current remote
    // path unchanged.
    if (!profile.Offers(kStatVfsExtension, "2")) return NotOffered(kStatVfsExtension);
    return Planned(ExtensionOperation::StatVfs(PathArgument(*this, path)));
  });
}

HRESULT SftpComponent::RemoteStatVfs() {
  return RunPlanned(*this, [&](const ServerProfile& profile) {
    // The open handle is tested first, so with no raw file open the host gets that error whether
    // or not the server has the extension.
    if (Sftp().RawHandle().empty()) return Refused(kSftpErrorRawNotOpen);
    if (!profile.Offers(kFstatVfsExtension, "2")) return NotOffered(kFstatVfsExtension);
    return Planned(ExtensionOperation::FstatVfs(Sftp().RawHandle()));
  });
}

HRESULT SftpComponent::RemoteSync() {
  return RunPlanned(*this, [&](const ServerProfile& profile) {
    if (Sftp().RawHandle().empty()) return Refused(kSftpErrorRawNotOpen);
    if (!profile.Offers(kFsyncExtension, "1")) return NotOffered(kFsyncExtension);
    return Planned(ExtensionOperation::Fsync(Sftp().RawHandle()));
  });
}

HRESULT SftpComponent::SetLinkAttributes(VARIANT path, VARIANT size, VARIANT uid, VARIANT gid,
                                         VARIANT permissions, VARIANT accessTime,
                                         VARIANT modificationTime) {
  // This member goes straight to the client's SetAttributes, so RunPlanned and its refusals play
  // no part here.
  return Sftp().SetAttributes(path, size, nullptr, uid, gid, permissions, accessTime,
                              modificationTime, true);
}

HRESULT SftpComponent::ExpandPath(VARIANT path) {
  return RunPlanned(*this, [&](const ServerProfile& profile) {
    // The path is needed before the choice below, because the fallback depends on its form. A
    // given path thus becomes the current remote path even if the call is then refused.
    std::string remote = PathArgument(*this, path);
    // expand-path is preferred because it takes any path; home-directory is tried only when it is
    // not offered.
    if (profile.Offers(kExpandPathExtension, "1")) {
      return Planned(ExtensionOperation::ExpandPath(remote));
    }
    // home-directory answers the "~" forms only; other paths need expand-path.
    std::string user;
    std::string rest;
    if (SplitTildePath(remote, user, rest) && profile.OffersHomeDirectory()) {
      return Planned(ExtensionOperation::HomeDirectory(user, rest));
    }
    // The refusal names expand-path in both cases, a path without "~" and a server with neither
    // extension, as it is the one that would serve any path.
    return NotOffered(kExpandPathExtension);
  });
}

HRESULT SftpComponent::OwnerNames(BSTR uids, BSTR gids) {
  // The lists are parsed before the gate, but a bad one is reported only inside the plan, so an
  // error from the gate takes precedence.
  std::optional<std::vector<uint32_t>> users = IdList(WideToAnsi(uids));
  std::optional<std::vector<uint32_t>> groups = IdList(WideToAnsi(gids));
  return RunPlanned(*this, [&](const ServerProfile& profile) {
    if (!users || !groups) return Refused(kErrorInvalidPropertyValue);
    if (!profile.Offers(kUsersGroupsExtension, "1")) return NotOffered(kUsersGroupsExtension);
    // An empty text gives an empty list, which is valid, so the host can ask for users alone or
    // groups alone.
    return Planned(ExtensionOperation::UsersGroups(*users, *groups));
  });
}

HRESULT SftpComponent::RemoteCopy(BSTR sourcePath, BSTR targetPath) {
  // Both paths are used as given and the current remote path is neither read nor changed, as with
  // the other members that take two paths.
  std::string source = WideToAnsi(sourcePath);
  std::string target = WideToAnsi(targetPath);
  return RunPlanned(*this, [&](const ServerProfile& profile) {
    if (!profile.Offers(kCopyDataExtension, "1")) return NotOffered(kCopyDataExtension);
    return Planned(ExtensionOperation::CopyData(source, target, 0, 0, 0));
  });
}

HRESULT SftpComponent::RemoteHash(VARIANT path, VARIANT algorithms, VARIANT blockSize) {
  return RunPlanned(*this, [&](const ServerProfile& profile) {
    HashRange range;
    WideText names;
    // A missing or empty argument asks for every algorithm in kHashAlgorithms, in that order. A
    // text that yields no algorithm is refused instead of falling back to that full list.
    if (TakeTextArgument(algorithms, names) && !names.Ansi().empty()) {
      range.algorithms = HashAlgorithmList(names.Ansi());
      if (range.algorithms.empty()) {
        return Refused(kErrorInvalidPropertyValue);
      }
    } else {
      for (std::string_view name : kHashAlgorithms) range.algorithms.emplace_back(name);
    }
    if (std::optional<LONG> block = IntegerArgument(blockSize)) {
      // Zero is let through, but other values below the least block are refused. Negative ones
      // fall here too, so the cast to unsigned below cannot turn -1 into a huge block.
      if (*block != 0 && *block < static_cast<LONG>(kLeastHashBlock)) {
        return Refused(kErrorInvalidPropertyValue);
      }
      range.blockSize = static_cast<uint32_t>(*block);
    }
    bool byHandle = false;
    // Only whether a choice exists matters here; byHandle is filled because the call requires it.
    // CheckFile receives the profile itself.
    if (profile.CheckFileChoice(byHandle).empty()) return NotOffered(kCheckFileNameExtension);
    return Planned(ExtensionOperation::CheckFile(profile, PathArgument(*this, path), range));
  });
}

}  // namespace bvk
