// The function tables early-bound hosts call through, slot by slot: every member of
// IbvkSFTPCom, IbvkSFTPNotify, ISftpItem and ISftpItems stands at its place in the object
// model's member order, right after the seven IUnknown and IDispatch slots; the members of
// IbvkSFTPCom2 follow the last slot of IbvkSFTPCom. A host written in
// another language finds a member only by its slot, so a declaration moved in the header
// breaks it even though every C++ caller still compiles.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bvkSFTP.h"

namespace {

// Under the Itanium C++ ABI (the one of this platform's compilers) a pointer to a virtual
// member function holds one plus the member's byte offset in the function table.
template <class Member>
long SlotOf(Member member) {
  // The ABI stores a member function pointer as two words, the function word and an adjustment to
  // the object pointer. The memcpy below copies exactly two words, so an ABI with a pointer of
  // another size must stop the build here instead of having the copy read past the argument.
  static_assert(sizeof(Member) == 2 * sizeof(uintptr_t));
  uintptr_t raw[2];
  // C++ has no cast from a member pointer to an integer, so the bytes are copied out. Only the
  // first word is used; the second, the object pointer adjustment, says nothing about the slot.
  std::memcpy(raw, &member, sizeof raw);
  // A non-virtual member has its plain code address in this word, which is even where functions
  // are aligned, while a table offset plus one is odd. The result -1 can't equal an expected slot,
  // since the expected numbers here start at 0 or higher, so a member that lost its virtual fails
  // the comparison.
  if ((raw[0] & 1) == 0) return -1;  // not a virtual member
  // Takes off the one and turns bytes into an index. With 8-byte pointers, a word of 57 gives
  // offset 56 and so slot 7, and a word of 1 gives slot 0.
  return static_cast<long>((raw[0] - 1) / sizeof(void*));
}

// One row of an expected order: the member's name, used only in the failure message, and the slot
// the compiler really gave it, or -1 if it isn't virtual. The expected slot isn't stored; it
// follows from the row's position in the list.
struct Slot {
  const char* name;
  long slot;
};

// Builds a row from a single spelling of the member, so the printed name can't differ from the one
// measured. The member must not be overloaded, because SlotOf could not deduce its type from an
// ambiguous address.
#define BVK_SLOT(Interface, member) \
  Slot { #member, SlotOf(&Interface::member) }

// Slots 0 to 6 belong to the three IUnknown and four IDispatch methods, so an interface derived
// directly from IDispatch starts its own members at 7.
constexpr long kFirstOwnSlot = 7;  // after QueryInterface .. Invoke

// Checks that the rows take up consecutive slots, beginning at first. The order of the list is
// therefore the expectation itself: a row may only be moved, added or left out if the table is
// meant to change in the same way.
void ExpectConsecutive(const std::vector<Slot>& slots, long first = kFirstOwnSlot) {
  long expected = first;
  for (const Slot& s : slots) {
    // EXPECT lets the loop go on after a mismatch, so the pattern of failures shows the cause: two
    // swapped neighbours fail alone, while a member inserted in the header makes each later row
    // fail by one. All rows share this source line, so the name is needed to tell them apart.
    EXPECT_EQ(s.slot, expected) << s.name;
    ++expected;
  }
}

// The 97 rows cover slots 7 to 103, get_MyIP to RemoteClose. Getters and setters are separate
// slots, and a read-only property such as get_State takes just one.
TEST(FunctionTables, IbvkSFTPComInTheMemberOrder) {
  using I = IbvkSFTPCom;
  ExpectConsecutive({
      BVK_SLOT(I, get_MyIP),
      BVK_SLOT(I, put_MyIP),
      BVK_SLOT(I, get_MyHostname),
      BVK_SLOT(I, put_MyHostname),
      BVK_SLOT(I, get_Hostname),
      BVK_SLOT(I, put_Hostname),
      BVK_SLOT(I, get_Port),
      BVK_SLOT(I, put_Port),
      BVK_SLOT(I, get_Version),
      BVK_SLOT(I, put_Version),
      BVK_SLOT(I, get_Timeout),
      BVK_SLOT(I, put_Timeout),
      BVK_SLOT(I, get_Blocking),
      BVK_SLOT(I, put_Blocking),
      BVK_SLOT(I, get_Login),
      BVK_SLOT(I, put_Login),
      BVK_SLOT(I, get_Password),
      BVK_SLOT(I, put_Password),
      BVK_SLOT(I, get_State),
      BVK_SLOT(I, get_StateText),
      BVK_SLOT(I, get_Encryption),
      BVK_SLOT(I, put_Encryption),
      BVK_SLOT(I, get_LocalPath),
      BVK_SLOT(I, put_LocalPath),
      BVK_SLOT(I, get_RemotePath),
      BVK_SLOT(I, put_RemotePath),
      BVK_SLOT(I, get_Resume),
      BVK_SLOT(I, put_Resume),
      BVK_SLOT(I, get_TransferMode),
      BVK_SLOT(I, put_TransferMode),
      BVK_SLOT(I, get_ListItem),
      BVK_SLOT(I, get_Authentication),
      BVK_SLOT(I, put_Authentication),
      BVK_SLOT(I, get_PrivateKey),
      BVK_SLOT(I, put_PrivateKey),
      BVK_SLOT(I, get_ErrorText),
      BVK_SLOT(I, get_LastError),
      BVK_SLOT(I, get_BufferSize),
      BVK_SLOT(I, put_BufferSize),
      BVK_SLOT(I, get_ServerErrorText),
      BVK_SLOT(I, get_ServerErrorCode),
      BVK_SLOT(I, get_Compression),
      BVK_SLOT(I, put_Compression),
      BVK_SLOT(I, get_RemoteIdentification),
      BVK_SLOT(I, get_Tag),
      BVK_SLOT(I, put_Tag),
      BVK_SLOT(I, AppendFile),
      BVK_SLOT(I, AppendData),
      BVK_SLOT(I, get_ProxyType),
      BVK_SLOT(I, put_ProxyType),
      BVK_SLOT(I, get_ProxyHostname),
      BVK_SLOT(I, put_ProxyHostname),
      BVK_SLOT(I, get_ProxyLogin),
      BVK_SLOT(I, put_ProxyLogin),
      BVK_SLOT(I, get_ProxyPassword),
      BVK_SLOT(I, put_ProxyPassword),
      BVK_SLOT(I, get_ProxyPort),
      BVK_SLOT(I, put_ProxyPort),
      BVK_SLOT(I, get_Timezone),
      BVK_SLOT(I, put_Timezone),
      BVK_SLOT(I, get_Notification),
      BVK_SLOT(I, putref_Notification),
      BVK_SLOT(I, Connect),
      BVK_SLOT(I, Disconnect),
      BVK_SLOT(I, PutFile),
      BVK_SLOT(I, GetFile),
      BVK_SLOT(I, MakeDir),
      BVK_SLOT(I, RemoveDir),
      BVK_SLOT(I, Rename),
      BVK_SLOT(I, RealPath),
      BVK_SLOT(I, DeleteFile),
      BVK_SLOT(I, ListDir),
      BVK_SLOT(I, ListNames),
      BVK_SLOT(I, ListAttributes),
      BVK_SLOT(I, GetAttributes),
      BVK_SLOT(I, SetAttributes),
      BVK_SLOT(I, SetAttributes64),
      BVK_SLOT(I, PutData),
      BVK_SLOT(I, GetData),
      BVK_SLOT(I, Abort),
      BVK_SLOT(I, About),
      BVK_SLOT(I, PutFileAt),
      BVK_SLOT(I, GetFileAt),
      BVK_SLOT(I, PutDataAt),
      BVK_SLOT(I, GetDataAt),
      BVK_SLOT(I, GetFiles),
      BVK_SLOT(I, PutFiles),
      BVK_SLOT(I, DeleteFiles),
      BVK_SLOT(I, LoopFiles),
      BVK_SLOT(I, get_Language),
      BVK_SLOT(I, put_Language),
      BVK_SLOT(I, get_UseIPv6),
      BVK_SLOT(I, put_UseIPv6),
      BVK_SLOT(I, RemoteOpen),
      BVK_SLOT(I, RemoteRead),
      BVK_SLOT(I, RemoteWrite),
      BVK_SLOT(I, RemoteClose),
  });
}

// The second interface keeps every slot of the first and appends its own after RemoteClose.
TEST(FunctionTables, IbvkSFTPCom2AfterTheFirstInterface) {
  using I2 = IbvkSFTPCom2;
  // The two ends of the inherited part are compared first: get_MyIP at 7 and RemoteClose at the
  // same slot as in the first interface.
  EXPECT_EQ(SlotOf(&I2::get_MyIP), kFirstOwnSlot);
  EXPECT_EQ(SlotOf(&I2::RemoteClose), SlotOf(&IbvkSFTPCom::RemoteClose));
  // The start is computed from RemoteClose, not written as a number: 103 + 1 = 104 for
  // get_AlgorithmPolicy, and the 65 rows end at 168. A member added to the first interface after
  // RemoteClose would push this whole list down and fail here, although the first test would still
  // pass.
  ExpectConsecutive(
      {
          BVK_SLOT(I2, get_AlgorithmPolicy),
          BVK_SLOT(I2, put_AlgorithmPolicy),
          BVK_SLOT(I2, get_KeyPassphrase),
          BVK_SLOT(I2, put_KeyPassphrase),
          BVK_SLOT(I2, get_HostKeyAlgorithm),
          BVK_SLOT(I2, get_HostKeySHA256),
          BVK_SLOT(I2, get_KexAlgorithm),
          BVK_SLOT(I2, get_MacCS),
          BVK_SLOT(I2, get_MacSC),
          BVK_SLOT(I2, get_CompressionCS),
          BVK_SLOT(I2, get_CompressionSC),
          BVK_SLOT(I2, get_RequestsInFlight),
          BVK_SLOT(I2, put_RequestsInFlight),
          BVK_SLOT(I2, get_ReadBlockSize),
          BVK_SLOT(I2, put_ReadBlockSize),
          BVK_SLOT(I2, get_KnownHostsFile),
          BVK_SLOT(I2, put_KnownHostsFile),
          BVK_SLOT(I2, get_HostKeyPolicy),
          BVK_SLOT(I2, put_HostKeyPolicy),
          BVK_SLOT(I2, get_HostKey),
          BVK_SLOT(I2, get_CipherList),
          BVK_SLOT(I2, put_CipherList),
          BVK_SLOT(I2, get_MacList),
          BVK_SLOT(I2, put_MacList),
          BVK_SLOT(I2, get_KexList),
          BVK_SLOT(I2, put_KexList),
          BVK_SLOT(I2, get_HostKeyList),
          BVK_SLOT(I2, put_HostKeyList),
          BVK_SLOT(I2, get_ServerExtensions),
          BVK_SLOT(I2, get_SyncUploads),
          BVK_SLOT(I2, put_SyncUploads),
          BVK_SLOT(I2, get_VerifyTransfers),
          BVK_SLOT(I2, put_VerifyTransfers),
          BVK_SLOT(I2, CreateSymlink),
          BVK_SLOT(I2, ReadLink),
          BVK_SLOT(I2, PosixRename),
          BVK_SLOT(I2, CreateHardLink),
          BVK_SLOT(I2, StatVfs),
          BVK_SLOT(I2, RemoteStatVfs),
          BVK_SLOT(I2, RemoteSync),
          BVK_SLOT(I2, SetLinkAttributes),
          BVK_SLOT(I2, ExpandPath),
          BVK_SLOT(I2, OwnerNames),
          BVK_SLOT(I2, RemoteCopy),
          BVK_SLOT(I2, RemoteHash),
          BVK_SLOT(I2, get_AgentSocket),
          BVK_SLOT(I2, put_AgentSocket),
          BVK_SLOT(I2, get_Certificate),
          BVK_SLOT(I2, put_Certificate),
          BVK_SLOT(I2, get_KeepAliveInterval),
          BVK_SLOT(I2, put_KeepAliveInterval),
          BVK_SLOT(I2, get_KeepAliveCountMax),
          BVK_SLOT(I2, put_KeepAliveCountMax),
          BVK_SLOT(I2, get_AuthMethods),
          BVK_SLOT(I2, put_AuthMethods),
          BVK_SLOT(I2, get_PasswordPrompts),
          BVK_SLOT(I2, put_PasswordPrompts),
          BVK_SLOT(I2, get_ChallengeMethod),
          BVK_SLOT(I2, get_ChallengeInstruction),
          BVK_SLOT(I2, get_ChallengeEcho),
          BVK_SLOT(I2, AddPrivateKey),
          BVK_SLOT(I2, ClearPrivateKeys),
          BVK_SLOT(I2, get_LastErrorNumber),
          BVK_SLOT(I2, get_DisconnectDescription),
          BVK_SLOT(I2, get_ServerMessage),
      },
      SlotOf(&IbvkSFTPCom::RemoteClose) + 1);
}

// The callback methods follow the DISPIDs of the events, 1 to 16.
TEST(FunctionTables, IbvkSFTPNotifyInDispidOrder) {
  using N = IbvkSFTPNotify;
  // With 16 rows from slot 7, the event with DISPID n is expected at slot n + 6: Connected at 7,
  // RemoteData at 22.
  ExpectConsecutive({
      BVK_SLOT(N, Connected),
      BVK_SLOT(N, Disconnected),
      BVK_SLOT(N, StateChange),
      BVK_SLOT(N, HostFingerprint),
      BVK_SLOT(N, Progress),
      BVK_SLOT(N, ListItems),
      BVK_SLOT(N, Done),
      BVK_SLOT(N, Attributes),
      BVK_SLOT(N, CryptoInformation),
      BVK_SLOT(N, Progress64),
      BVK_SLOT(N, Attributes64),
      BVK_SLOT(N, AttributesData),
      BVK_SLOT(N, LoginChallenge),
      BVK_SLOT(N, LoopItem),
      BVK_SLOT(N, LoopError),
      BVK_SLOT(N, RemoteData),
  });
}

// Covers the two small interfaces and then the base slots on which kFirstOwnSlot rests.
TEST(FunctionTables, ItemAndCollection) {
  ExpectConsecutive({
      BVK_SLOT(ISftpItem, get_Name),
      BVK_SLOT(ISftpItem, get_AdditionalName),
      BVK_SLOT(ISftpItem, get_SizeLo),
      BVK_SLOT(ISftpItem, get_SizeHi),
      BVK_SLOT(ISftpItem, get_Permissions),
      BVK_SLOT(ISftpItem, get_AccessTime),
      BVK_SLOT(ISftpItem, get_ModificationTime),
      BVK_SLOT(ISftpItem, get_Uid),
      BVK_SLOT(ISftpItem, get_Gid),
  });
  // A separate call, because each interface has its own table and counting starts again at 7; the
  // three members end at 9.
  ExpectConsecutive({
      BVK_SLOT(ISftpItems, get_Count),
      BVK_SLOT(ISftpItems, get_Item),
      BVK_SLOT(ISftpItems, get__NewEnum),
  });
  // The seven slots before them are the standard ones.
  EXPECT_EQ(SlotOf(&IDispatch::QueryInterface), 0);
  // Together with QueryInterface at 0, these pin the last slot of IUnknown and the last of
  // IDispatch. Anything virtual added ahead of them, such as a destructor, which takes two entries
  // under this ABI, would shift them and every derived interface.
  EXPECT_EQ(SlotOf(&IDispatch::Release), 2);
  EXPECT_EQ(SlotOf(&IDispatch::Invoke), 6);
}

}  // namespace
