// The members of IbvkSFTPCom and IbvkSFTPCom2 as late-bound hosts see them: two tables, the
// first interface's as it always was and the second's newer members, searched in that order.
#include "component/dispatch.h"
#include "component/dispatch_table.h"

namespace bvk {
namespace {

using dispatch::AsGiven;
using dispatch::Get;
using dispatch::Member;
using dispatch::Method;
using dispatch::Optional;
using dispatch::Put;
using dispatch::PutRef;
using dispatch::Required;
using I = IbvkSFTPCom;
using I2 = IbvkSFTPCom2;

// Answers late-bound name lookups and calls for the component by trying this table first and the
// newer members' table only when no row here fits. Each row is built at compile time from its
// member function, and the thunk hands over converted arguments by position, so a row's arguments
// must stand in parameter order. The compiler doesn't compare variant types with the signature;
// CheckTable does, and a wrong type would make the thunk read the wrong VARIANT field. A readable
// and writable property takes two rows with one DISPID, told apart by kind. SetAttributes64, with
// eight arguments, fills kMaxArguments exactly.
constexpr Member kComponentMembers[] = {
    // Properties.
    Get<&I::get_Blocking>(u"Blocking", DISPID_Blocking, VT_BOOL),
    Put<&I::put_Blocking>(u"Blocking", DISPID_Blocking, VT_BOOL),
    Get<&I::get_Encryption>(u"Encryption", DISPID_Encryption, VT_I4),
    Put<&I::put_Encryption>(u"Encryption", DISPID_Encryption, VT_I4),
    Get<&I::get_Hostname>(u"Hostname", DISPID_Hostname, VT_BSTR),
    Put<&I::put_Hostname>(u"Hostname", DISPID_Hostname, VT_BSTR),
    Get<&I::get_Login>(u"Login", DISPID_Login, VT_BSTR),
    Put<&I::put_Login>(u"Login", DISPID_Login, VT_BSTR),
    Get<&I::get_MyHostname>(u"MyHostname", DISPID_MyHostname, VT_BSTR),
    Put<&I::put_MyHostname>(u"MyHostname", DISPID_MyHostname, VT_BSTR),
    Get<&I::get_MyIP>(u"MyIP", DISPID_MyIP, VT_BSTR),
    Put<&I::put_MyIP>(u"MyIP", DISPID_MyIP, VT_BSTR),
    Get<&I::get_Password>(u"Password", DISPID_Password, VT_BSTR),
    Put<&I::put_Password>(u"Password", DISPID_Password, VT_BSTR),
    Get<&I::get_Port>(u"Port", DISPID_Port, VT_I4),
    Put<&I::put_Port>(u"Port", DISPID_Port, VT_I4),
    Get<&I::get_State>(u"State", DISPID_State, VT_I4),
    Get<&I::get_StateText>(u"StateText", DISPID_StateText, VT_BSTR, {Optional(u"State")}),
    Get<&I::get_Timeout>(u"Timeout", DISPID_Timeout, VT_I2),
    Put<&I::put_Timeout>(u"Timeout", DISPID_Timeout, VT_I2),
    Get<&I::get_Resume>(u"Resume", DISPID_Resume, VT_BOOL),
    Put<&I::put_Resume>(u"Resume", DISPID_Resume, VT_BOOL),
    Get<&I::get_LocalPath>(u"LocalPath", DISPID_LocalPath, VT_BSTR),
    Put<&I::put_LocalPath>(u"LocalPath", DISPID_LocalPath, VT_BSTR),
    Get<&I::get_RemotePath>(u"RemotePath", DISPID_RemotePath, VT_BSTR),
    Put<&I::put_RemotePath>(u"RemotePath", DISPID_RemotePath, VT_BSTR),
    Get<&I::get_Version>(u"Version", DISPID_Version, VT_BSTR),
    Put<&I::put_Version>(u"Version", DISPID_Version, VT_BSTR),
    Get<&I::get_TransferMode>(u"TransferMode", DISPID_TransferMode, VT_I4),
    Put<&I::put_TransferMode>(u"TransferMode", DISPID_TransferMode, VT_I4),
    Get<&I::get_ListItem>(u"ListItem", DISPID_ListItem, VT_BSTR),
    Get<&I::get_Authentication>(u"Authentication", DISPID_Authentication, VT_I4),
    Put<&I::put_Authentication>(u"Authentication", DISPID_Authentication, VT_I4),
    Get<&I::get_PrivateKey>(u"PrivateKey", DISPID_PrivateKey, VT_VARIANT),
    Put<&I::put_PrivateKey>(u"PrivateKey", DISPID_PrivateKey, VT_VARIANT),
    Get<&I::get_ErrorText>(u"ErrorText", DISPID_ErrorText, VT_BSTR, {Required(u"ErrorNum", VT_I2)}),
    Get<&I::get_LastError>(u"LastError", DISPID_LastError, VT_I2),
    Get<&I::get_BufferSize>(u"BufferSize", DISPID_BufferSize, VT_I4),
    Put<&I::put_BufferSize>(u"BufferSize", DISPID_BufferSize, VT_I4),
    Get<&I::get_ServerErrorCode>(u"ServerErrorCode", DISPID_ServerErrorCode, VT_I2),
    Get<&I::get_ServerErrorText>(u"ServerErrorText", DISPID_ServerErrorText, VT_BSTR),
    Get<&I::get_Compression>(u"Compression", DISPID_Compression, VT_I2),
    Put<&I::put_Compression>(u"Compression", DISPID_Compression, VT_I2),
    Get<&I::get_RemoteIdentification>(u"RemoteIdentification", DISPID_RemoteIdentification,
                                      VT_BSTR),
    Get<&I::get_Tag>(u"Tag", DISPID_Tag, VT_VARIANT),
    Put<&I::put_Tag>(u"Tag", DISPID_Tag, VT_VARIANT),
    Get<&I::get_Timezone>(u"Timezone", DISPID_Timezone, VT_I4),
    Put<&I::put_Timezone>(u"Timezone", DISPID_Timezone, VT_I4),
    Get<&I::get_Language>(u"Language", DISPID_Language, VT_I4),
    Put<&I::put_Language>(u"Language", DISPID_Language, VT_I4),
    Get<&I::get_UseIPv6>(u"UseIPv6", DISPID_UseIPv6, VT_BOOL),
    Put<&I::put_UseIPv6>(u"UseIPv6", DISPID_UseIPv6, VT_BOOL),
    Get<&I::get_ProxyHostname>(u"ProxyHostname", DISPID_ProxyHostname, VT_BSTR),
    Put<&I::put_ProxyHostname>(u"ProxyHostname", DISPID_ProxyHostname, VT_BSTR),
    Get<&I::get_ProxyLogin>(u"ProxyLogin", DISPID_ProxyLogin, VT_BSTR),
    Put<&I::put_ProxyLogin>(u"ProxyLogin", DISPID_ProxyLogin, VT_BSTR),
    Get<&I::get_ProxyPassword>(u"ProxyPassword", DISPID_ProxyPassword, VT_BSTR),
    Put<&I::put_ProxyPassword>(u"ProxyPassword", DISPID_ProxyPassword, VT_BSTR),
    Get<&I::get_ProxyPort>(u"ProxyPort", DISPID_ProxyPort, VT_I4),
    Put<&I::put_ProxyPort>(u"ProxyPort", DISPID_ProxyPort, VT_I4),
    Get<&I::get_ProxyType>(u"ProxyType", DISPID_ProxyType, VT_I4),
    Put<&I::put_ProxyType>(u"ProxyType", DISPID_ProxyType, VT_I4),
    Get<&I::get_Notification>(u"Notification", DISPID_Notification, VT_DISPATCH),
    PutRef<&I::putref_Notification>(u"Notification", DISPID_Notification, VT_DISPATCH,
                                    IID_IbvkSFTPNotify),

    // Connection.
    Method<&I::Connect>(u"Connect", DISPID_Connect, {Optional(u"Hostname"), Optional(u"Port")}),
    Method<&I::Disconnect>(u"Disconnect", DISPID_Disconnect),
    Method<&I::Abort>(u"Abort", DISPID_Abort),
    Method<&I::About>(u"About", DISPID_About),

    // Transfers.
    Method<&I::GetFile>(u"GetFile", DISPID_GetFile,
                        {Optional(u"LocalFile"), Optional(u"RemoteFile")}),
    Method<&I::PutFile>(u"PutFile", DISPID_PutFile,
                        {Optional(u"LocalFile"), Optional(u"RemotePath")}),
    Method<&I::AppendFile>(u"AppendFile", DISPID_AppendFile,
                           {Optional(u"LocalFile"), Optional(u"RemotePath")}),
    Method<&I::PutData>(u"PutData", DISPID_PutData,
                        {Required(u"Data", VT_BSTR), Optional(u"RemoteFile")}),
    Method<&I::AppendData>(u"AppendData", DISPID_AppendData,
                           {Required(u"Data", VT_BSTR), Optional(u"RemoteFile")}),
    Method<&I::GetData>(u"GetData", DISPID_GetData, {Optional(u"RemoteFile")}),
    Method<&I::PutFileAt>(u"PutFileAt", DISPID_PutFileAt,
                          {Required(u"LocalFile"), Required(u"RemotePath"),
                           Required(u"RemotePosLo", VT_I4), Optional(u"RemotePosHi", VT_I4, 0)}),
    Method<&I::GetFileAt>(
        u"GetFileAt", DISPID_GetFileAt,
        {Required(u"LocalPath"), Required(u"RemoteFile"), Required(u"RemotePosLo", VT_I4),
         Optional(u"RemotePosHi", VT_I4, 0), Optional(u"Size", VT_I4, -1)}),
    Method<&I::PutDataAt>(u"PutDataAt", DISPID_PutDataAt,
                          {Required(u"Data", VT_BSTR), Required(u"RemoteFile"),
                           Required(u"RemotePosLo", VT_I4), Optional(u"RemotePosHi", VT_I4, 0)}),
    // Size follows the optional RemotePosHi: a caller that leaves RemotePosHi out passes the
    // missing-argument marker in its place or names Size.
    Method<&I::GetDataAt>(u"GetDataAt", DISPID_GetDataAt,
                          {Required(u"RemoteFile"), Required(u"RemotePosLo", VT_I4),
                           Optional(u"RemotePosHi", VT_I4, 0), Required(u"Size", VT_I4)}),

    // Listings, attributes and path operations.
    Method<&I::ListDir>(u"ListDir", DISPID_ListDir, {Optional(u"RemotePath")}),
    Method<&I::ListNames>(u"ListNames", DISPID_ListNames, {Optional(u"RemotePath")}),
    Method<&I::ListAttributes>(u"ListAttributes", DISPID_ListAttributes, {Optional(u"RemotePath")}),
    Method<&I::GetAttributes>(u"GetAttributes", DISPID_GetAttributes,
                              {Optional(u"RemotePath"), Optional(u"FollowSymLink", VT_BOOL, 0)}),
    Method<&I::SetAttributes>(
        u"SetAttributes", DISPID_SetAttributes,
        {Optional(u"RemotePath"), Optional(u"Size"), Optional(u"Uid"), Optional(u"Gid"),
         Optional(u"Permissions"), Optional(u"AccessTime"), Optional(u"ModificationTime")}),
    Method<&I::SetAttributes64>(u"SetAttributes64", DISPID_SetAttributes64,
                                {Optional(u"RemotePath"), Optional(u"SizeLo"), Optional(u"SizeHi"),
                                 Optional(u"Uid"), Optional(u"Gid"), Optional(u"Permissions"),
                                 Optional(u"AccessTime"), Optional(u"ModificationTime")}),
    Method<&I::MakeDir>(u"MakeDir", DISPID_MakeDir, {Optional(u"RemotePath")}),
    Method<&I::RemoveDir>(u"RemoveDir", DISPID_RemoveDir, {Optional(u"RemotePath")}),
    Method<&I::DeleteFile>(u"DeleteFile", DISPID_DeleteFile, {Optional(u"RemotePath")}),
    Method<&I::RealPath>(u"RealPath", DISPID_RealPath, {Optional(u"RemotePath")}),
    Method<&I::Rename>(u"Rename", DISPID_Rename,
                       {Required(u"NewRemotePath", VT_BSTR), Optional(u"OldRemotePath")}),

    // Multi-file jobs.
    Method<&I::GetFiles>(u"GetFiles", DISPID_GetFiles,
                         {Optional(u"LocalPath"), Optional(u"RemotePath"), Optional(u"MaxLevel")}),
    Method<&I::PutFiles>(u"PutFiles", DISPID_PutFiles,
                         {Optional(u"LocalPath"), Optional(u"RemotePath"), Optional(u"MaxLevel")}),
    Method<&I::DeleteFiles>(u"DeleteFiles", DISPID_DeleteFiles,
                            {Optional(u"RemotePath"), Optional(u"MaxLevel")}),
    Method<&I::LoopFiles>(u"LoopFiles", DISPID_LoopFiles,
                          {Optional(u"RemotePath"), Optional(u"MaxLevel")}),

    // Raw remote file access.
    Method<&I::RemoteOpen>(u"RemoteOpen", DISPID_RemoteOpen,
                           {Required(u"RemoteFile", VT_BSTR), Required(u"Permission", VT_I4)}),
    Method<&I::RemoteClose>(u"RemoteClose", DISPID_RemoteClose),
    Method<&I::RemoteRead>(u"RemoteRead", DISPID_RemoteRead,
                           {Required(u"RemotePosLo", VT_I4), Required(u"RemotePosHi", VT_I4),
                            Required(u"Count", VT_I4), Optional(u"Type")},
                           VT_VARIANT),
    Method<&I::RemoteWrite>(
        u"RemoteWrite", DISPID_RemoteWrite,
        {AsGiven(u"Data"), Required(u"RemotePosLo", VT_I4), Required(u"RemotePosHi", VT_I4)}),
};

// The members IbvkSFTPCom2 adds, in its member order.
constexpr Member kComponent2Members[] = {
    Get<&I2::get_AlgorithmPolicy>(u"AlgorithmPolicy", DISPID_AlgorithmPolicy, VT_I4),
    Put<&I2::put_AlgorithmPolicy>(u"AlgorithmPolicy", DISPID_AlgorithmPolicy, VT_I4),
    Get<&I2::get_KeyPassphrase>(u"KeyPassphrase", DISPID_KeyPassphrase, VT_BSTR),
    Put<&I2::put_KeyPassphrase>(u"KeyPassphrase", DISPID_KeyPassphrase, VT_BSTR),
    Get<&I2::get_HostKeyAlgorithm>(u"HostKeyAlgorithm", DISPID_HostKeyAlgorithm, VT_BSTR),
    Get<&I2::get_HostKeySHA256>(u"HostKeySHA256", DISPID_HostKeySHA256, VT_BSTR),
    Get<&I2::get_KexAlgorithm>(u"KexAlgorithm", DISPID_KexAlgorithm, VT_BSTR),
    Get<&I2::get_MacCS>(u"MacCS", DISPID_MacCS, VT_BSTR),
    Get<&I2::get_MacSC>(u"MacSC", DISPID_MacSC, VT_BSTR),
    Get<&I2::get_CompressionCS>(u"CompressionCS", DISPID_CompressionCS, VT_BSTR),
    Get<&I2::get_CompressionSC>(u"CompressionSC", DISPID_CompressionSC, VT_BSTR),
    Get<&I2::get_RequestsInFlight>(u"RequestsInFlight", DISPID_RequestsInFlight, VT_I4),
    Put<&I2::put_RequestsInFlight>(u"RequestsInFlight", DISPID_RequestsInFlight, VT_I4),
    Get<&I2::get_ReadBlockSize>(u"ReadBlockSize", DISPID_ReadBlockSize, VT_I4),
    Put<&I2::put_ReadBlockSize>(u"ReadBlockSize", DISPID_ReadBlockSize, VT_I4),
    Get<&I2::get_KnownHostsFile>(u"KnownHostsFile", DISPID_KnownHostsFile, VT_BSTR),
    Put<&I2::put_KnownHostsFile>(u"KnownHostsFile", DISPID_KnownHostsFile, VT_BSTR),
    Get<&I2::get_HostKeyPolicy>(u"HostKeyPolicy", DISPID_HostKeyPolicy, VT_I4),
    Put<&I2::put_HostKeyPolicy>(u"HostKeyPolicy", DISPID_HostKeyPolicy, VT_I4),
    Get<&I2::get_HostKey>(u"HostKey", DISPID_HostKey, VT_BSTR),
    Get<&I2::get_CipherList>(u"CipherList", DISPID_CipherList, VT_BSTR),
    Put<&I2::put_CipherList>(u"CipherList", DISPID_CipherList, VT_BSTR),
    Get<&I2::get_MacList>(u"MacList", DISPID_MacList, VT_BSTR),
    Put<&I2::put_MacList>(u"MacList", DISPID_MacList, VT_BSTR),
    Get<&I2::get_KexList>(u"KexList", DISPID_KexList, VT_BSTR),
    Put<&I2::put_KexList>(u"KexList", DISPID_KexList, VT_BSTR),
    Get<&I2::get_HostKeyList>(u"HostKeyList", DISPID_HostKeyList, VT_BSTR),
    Put<&I2::put_HostKeyList>(u"HostKeyList", DISPID_HostKeyList, VT_BSTR),
    Get<&I2::get_ServerExtensions>(u"ServerExtensions", DISPID_ServerExtensions, VT_BSTR),
    Get<&I2::get_SyncUploads>(u"SyncUploads", DISPID_SyncUploads, VT_BOOL),
    Put<&I2::put_SyncUploads>(u"SyncUploads", DISPID_SyncUploads, VT_BOOL),
    Get<&I2::get_VerifyTransfers>(u"VerifyTransfers", DISPID_VerifyTransfers, VT_BOOL),
    Put<&I2::put_VerifyTransfers>(u"VerifyTransfers", DISPID_VerifyTransfers, VT_BOOL),
    Method<&I2::CreateSymlink>(u"CreateSymlink", DISPID_CreateSymlink,
                               {Required(u"LinkPath", VT_BSTR), Required(u"TargetPath", VT_BSTR)}),
    Method<&I2::ReadLink>(u"ReadLink", DISPID_ReadLink, {Optional(u"RemotePath")}),
    Method<&I2::PosixRename>(u"PosixRename", DISPID_PosixRename,
                             {Required(u"OldPath", VT_BSTR), Required(u"NewPath", VT_BSTR)}),
    Method<&I2::CreateHardLink>(u"CreateHardLink", DISPID_CreateHardLink,
                                {Required(u"LinkPath", VT_BSTR), Required(u"TargetPath", VT_BSTR)}),
    Method<&I2::StatVfs>(u"StatVfs", DISPID_StatVfs, {Optional(u"RemotePath")}),
    Method<&I2::RemoteStatVfs>(u"RemoteStatVfs", DISPID_RemoteStatVfs),
    Method<&I2::RemoteSync>(u"RemoteSync", DISPID_RemoteSync),
    Method<&I2::SetLinkAttributes>(
        u"SetLinkAttributes", DISPID_SetLinkAttributes,
        {Optional(u"RemotePath"), Optional(u"Size"), Optional(u"Uid"), Optional(u"Gid"),
         Optional(u"Permissions"), Optional(u"AccessTime"), Optional(u"ModificationTime")}),
    Method<&I2::ExpandPath>(u"ExpandPath", DISPID_ExpandPath, {Optional(u"RemotePath")}),
    Method<&I2::OwnerNames>(u"OwnerNames", DISPID_OwnerNames,
                            {Required(u"Uids", VT_BSTR), Required(u"Gids", VT_BSTR)}),
    Method<&I2::RemoteCopy>(u"RemoteCopy", DISPID_RemoteCopy,
                            {Required(u"SourcePath", VT_BSTR), Required(u"TargetPath", VT_BSTR)}),
    Method<&I2::RemoteHash>(
        u"RemoteHash", DISPID_RemoteHash,
        {Optional(u"RemotePath"), Optional(u"Algorithms"), Optional(u"BlockSize")}),
    Get<&I2::get_AgentSocket>(u"AgentSocket", DISPID_AgentSocket, VT_BSTR),
    Put<&I2::put_AgentSocket>(u"AgentSocket", DISPID_AgentSocket, VT_BSTR),
    Get<&I2::get_Certificate>(u"Certificate", DISPID_Certificate, VT_BSTR),
    Put<&I2::put_Certificate>(u"Certificate", DISPID_Certificate, VT_BSTR),
    Get<&I2::get_KeepAliveInterval>(u"KeepAliveInterval", DISPID_KeepAliveInterval, VT_I4),
    Put<&I2::put_KeepAliveInterval>(u"KeepAliveInterval", DISPID_KeepAliveInterval, VT_I4),
    Get<&I2::get_KeepAliveCountMax>(u"KeepAliveCountMax", DISPID_KeepAliveCountMax, VT_I4),
    Put<&I2::put_KeepAliveCountMax>(u"KeepAliveCountMax", DISPID_KeepAliveCountMax, VT_I4),
    Get<&I2::get_AuthMethods>(u"AuthMethods", DISPID_AuthMethods, VT_BSTR),
    Put<&I2::put_AuthMethods>(u"AuthMethods", DISPID_AuthMethods, VT_BSTR),
    Get<&I2::get_PasswordPrompts>(u"PasswordPrompts", DISPID_PasswordPrompts, VT_I4),
    Put<&I2::put_PasswordPrompts>(u"PasswordPrompts", DISPID_PasswordPrompts, VT_I4),
    Get<&I2::get_ChallengeMethod>(u"ChallengeMethod", DISPID_ChallengeMethod, VT_BSTR),
    Get<&I2::get_ChallengeInstruction>(u"ChallengeInstruction", DISPID_ChallengeInstruction,
                                       VT_BSTR),
    Get<&I2::get_ChallengeEcho>(u"ChallengeEcho", DISPID_ChallengeEcho, VT_BOOL),
    Method<&I2::AddPrivateKey>(u"AddPrivateKey", DISPID_AddPrivateKey,
                               {AsGiven(u"Key"), Required(u"Passphrase", VT_BSTR)}),
    Method<&I2::ClearPrivateKeys>(u"ClearPrivateKeys", DISPID_ClearPrivateKeys),
    Get<&I2::get_LastErrorNumber>(u"LastErrorNumber", DISPID_LastErrorNumber, VT_I4),
    Get<&I2::get_DisconnectDescription>(u"DisconnectDescription", DISPID_DisconnectDescription,
                                        VT_BSTR),
    Get<&I2::get_ServerMessage>(u"ServerMessage", DISPID_ServerMessage, VT_BSTR),
};

}  // namespace

// The table sits in the unnamed namespace, so code outside this source file reaches the rows
// through this function, for example to hand them to CheckTable. What comes back is a span over
// the constexpr array, not a copy: it costs nothing to make and stays valid as long as the module
// is loaded. The row count comes from the array itself, so a row added above needs no change here.
dispatch::Table ComponentMembers() { return kComponentMembers; }
// Holds the added members alone, so a caller that wants everything the component offers must walk
// ComponentMembers() as well. The rows differ in one more way: their thunks cast the target to
// IbvkSFTPCom2, while those of the first table cast it to IbvkSFTPCom. An object that implements
// just the older interface must therefore not be invoked through this table.
dispatch::Table Component2Members() { return kComponent2Members; }

// Resolves one member name and, after it, the names of that member's arguments; `ids` needs room
// for `count` entries. Case doesn't matter. For the names "getfileat" and "size" the first table
// gives DISPID_GetFileAt in ids[0] and 4 in ids[1], since Size is the fifth argument and positions
// count from 0. Hosts may keep these numbers and pass them back to ComponentInvoke as named
// arguments, so moving an argument within a row changes what such a caller's number means.
HRESULT ComponentGetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) {
  // The whole list goes to the first table at once, because argument names have a meaning only
  // within the member that names[0] selects. The status alone can't say what went wrong:
  // DISP_E_UNKNOWNNAME comes back for an unknown member as well as for a known member with one
  // unknown argument. The entry in ids[0] tells the two apart, which is why it is looked at before
  // the second table is tried.
  HRESULT hr = dispatch::GetIDsOfNames(kComponentMembers, names, count, ids);
  // A member name the first table lacks may be one of the newer members; a known member with
  // an unknown argument name stays unknown.
  if (hr == DISP_E_UNKNOWNNAME && ids != nullptr && ids[0] == DISPID_UNKNOWN) {
    // Starts over with the full list, so the member and its argument positions come from one table
    // and the DISPID_UNKNOWN entries of the first pass are overwritten. "KexList" takes this way:
    // DISPID_UNKNOWN after the first pass, DISPID_KexList after this one. With "Connect" and a
    // misspelt argument the first pass has already put DISPID_Connect in ids[0]; searching again
    // would fail on "Connect" and replace that good entry with DISPID_UNKNOWN. The null test on
    // `ids` stands before ids[0] is read, and in that case the first answer is kept.
    hr = dispatch::GetIDsOfNames(kComponent2Members, names, count, ids);
  }
  // This is the answer of the last table searched. A partly resolved list still fails as a whole:
  // "CreateSymlink", "LinkPath" and an unknown third name give DISP_E_UNKNOWNNAME, yet ids[0] and
  // ids[1] hold the DISPID and position 0, and only ids[2] is DISPID_UNKNOWN. A failure of the
  // first pass other than an unknown name is handed back as it is.
  return hr;
}

// Runs a member by DISPID on `target`, which is taken as IbvkSFTPCom2 so that one pointer serves
// both tables. The engine receives it as a plain IDispatch, and the thunk of the chosen row casts
// it back to the interface that row was built from. That static cast checks nothing at run time,
// so the pointer must really be the component's IbvkSFTPCom2 interface and not some other
// IDispatch of the object.
HRESULT ComponentInvoke(IbvkSFTPCom2* target, DISPID id, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  // The DISPID and the kind in `flags` pick the row together: DISPID_Port with
  // DISPATCH_PROPERTYGET leads to get_Port, with DISPATCH_PROPERTYPUT to put_Port. Arguments left
  // out are filled in from the row, so GetFileAt called with its three required arguments receives
  // 0 for RemotePosHi and -1 for Size. Automation stores positional arguments last first, and
  // *argError counts in that order: if both arguments of Rename are passed by position and
  // NewRemotePath is the bad one, the index is 1, not 0.
  HRESULT hr =
      dispatch::Invoke(kComponentMembers, target, id, flags, params, result, exception, argError);
  // Only a missing row leads on to the newer members. Any other failure, such as an argument that
  // can't be converted, means the member was found here, and a second search would replace that
  // status with a less useful one. The DISPIDs of the two tables must not overlap: a shared number
  // would let the first table hide a newer member, or send a put on a read-only property such as
  // State to an unrelated row of the second table.
  if (hr == DISP_E_MEMBERNOTFOUND) {
    // Passing the same `params`, `result`, `exception` and `argError` again is possible because a
    // lookup that finds no row has called no member, so nothing runs twice. AlgorithmPolicy, for
    // example, has no row in the first table, is found here and is called once, through the
    // IbvkSFTPCom2 thunk.
    hr = dispatch::Invoke(kComponent2Members, target, id, flags, params, result, exception,
                          argError);
  }
  // A DISPID or kind that neither table has leaves DISP_E_MEMBERNOTFOUND from the second search.
  // Otherwise the status comes from the table that held the row. A member that fails with error
  // information shows up as DISP_E_EXCEPTION if the caller gave `exception`; without it the
  // member's own status passes through, and the details can still be fetched with GetErrorInfo.
  return hr;
}

}  // namespace bvk
