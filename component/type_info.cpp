// The type library bvkSFTPCOMLib as objects: one ITypeInfo per entry, described from the member
// tables late binding works from (names, DISPIDs, kinds, argument names and types, optional
// arguments and their defaults), so the two can never disagree. The objects are static and live
// as long as the module; AddRef and Release only keep up appearances.
#include "component/type_info.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "bvkSFTP.h"
#include "component/dispatch_table.h"
#include "component/member_docs.h"

namespace bvk {
namespace {

using dispatch::Argument;
using dispatch::Member;
using dispatch::MemberKind;
using dispatch::Optional;
using dispatch::Required;

// An event of _IbvkSFTPComEvents: its arguments in the late-bound form the sinks receive
// (VT_BYREF marks what the handler may change).
struct Event {
  const char16_t* name;
  DISPID id;
  // Fixed storage; the first argumentCount elements are in use and the rest stay default.
  std::array<Argument, dispatch::kMaxArguments> arguments;
  UINT argumentCount;
};

// Copies the arguments in order and counts them, so Progress ends with argumentCount 2. The list
// must not be longer than kMaxArguments, the size of the array.
constexpr Event MakeEvent(const char16_t* name, DISPID id, std::initializer_list<Argument> args) {
  Event e{name, id, {}, 0};
  for (const Argument& a : args) e.arguments[e.argumentCount++] = a;
  return e;
}

// Combined with a base type by OR: VT_BOOL (11) with this bit (0x4000) gives 0x400B, which
// FillType later takes apart again.
constexpr VARTYPE kRef = VT_BYREF;

// The position of a row is its index in GetFuncDesc, and the position of an argument is the id
// GetIDsOfNames returns for it, so reordering either changes what callers see.
const Event kEvents[] = {
    MakeEvent(u"Connected", DISPID_EVENT_Connected,
              {Required(u"ErrorCode", VT_I2), Required(u"ErrorText", VT_BSTR)}),
    MakeEvent(u"Disconnected", DISPID_EVENT_Disconnected, {}),
    MakeEvent(u"StateChange", DISPID_EVENT_StateChange, {Required(u"OldState", VT_I4)}),
    MakeEvent(u"HostFingerprint", DISPID_EVENT_HostFingerprint,
              {Required(u"Fingerprint", VT_BSTR), Required(u"Accept", VT_BOOL | kRef)}),
    MakeEvent(u"Progress", DISPID_EVENT_Progress,
              {Required(u"Position", VT_I4), Required(u"Total", VT_I4)}),
    MakeEvent(u"ListItems", DISPID_EVENT_ListItems, {Required(u"FileInfo", VT_BSTR)}),
    MakeEvent(u"Done", DISPID_EVENT_Done,
              {Required(u"ErrorCode", VT_I2), Required(u"ErrorText", VT_BSTR)}),
    MakeEvent(u"Attributes", DISPID_EVENT_Attributes,
              {Required(u"Size", VT_I4), Required(u"Uid", VT_I4), Required(u"Gid", VT_I4),
               Required(u"Permissions", VT_I4), Required(u"AccessTime", VT_DATE),
               Required(u"ModificationTime", VT_DATE)}),
    MakeEvent(u"CryptoInformation", DISPID_EVENT_CryptoInformation,
              {Required(u"Protocol", VT_BSTR), Required(u"RemoteName", VT_BSTR),
               Required(u"SCcipher", VT_BSTR), Required(u"CScipher", VT_BSTR),
               Required(u"Keys", VT_BSTR), Required(u"Accept", VT_BOOL | kRef)}),
    MakeEvent(u"Progress64", DISPID_EVENT_Progress64,
              {Required(u"PositionLo", VT_I4), Required(u"PositionHi", VT_I4),
               Required(u"TotalLo", VT_I4), Required(u"TotalHi", VT_I4)}),
    MakeEvent(u"Attributes64", DISPID_EVENT_Attributes64,
              {Required(u"SizeLo", VT_I4), Required(u"SizeHi", VT_I4), Required(u"Uid", VT_I4),
               Required(u"Gid", VT_I4), Required(u"Permissions", VT_I4),
               Required(u"AccessTime", VT_DATE), Required(u"ModificationTime", VT_DATE)}),
    MakeEvent(u"AttributesData", DISPID_EVENT_AttributesData, {Required(u"Items", VT_DISPATCH)}),
    MakeEvent(u"LoginChallenge", DISPID_EVENT_LoginChallenge,
              {Required(u"Challenge", VT_BSTR), Required(u"Response", VT_BSTR | kRef)}),
    MakeEvent(u"LoopItem", DISPID_EVENT_LoopItem,
              {Required(u"LocalFile", VT_BSTR | kRef), Required(u"RemoteFile", VT_BSTR | kRef),
               Required(u"ItemType", VT_I4), Required(u"Skip", VT_BOOL | kRef)}),
    MakeEvent(u"LoopError", DISPID_EVENT_LoopError,
              {Required(u"LocalFile", VT_BSTR), Required(u"RemoteFile", VT_BSTR),
               Required(u"ItemType", VT_I4), Required(u"ErrorCode", VT_I4 | kRef),
               Required(u"ErrorText", VT_BSTR)}),
    MakeEvent(u"RemoteData", DISPID_EVENT_RemoteData, {Required(u"Data", VT_VARIANT)}),
};

// One function of a description, whichever table it comes from.
struct Function {
  // The name and the arguments are borrowed, not copied: they point into the member tables or
  // kEvents, which must outlive this object.
  const char16_t* name;
  DISPID id;
  INVOKEKIND kind;
  VARTYPE result;
  std::span<const Argument> arguments;
};

// Negative, so it can't collide with an index into kEntries, which starts at 0.
enum : int { kNone = -1 };

// An interface of a class: its index in kEntries and its IMPLTYPEFLAG bits.
struct Implemented {
  int entry;
  INT flags;
};

// One type of the library. Its functions come from members or, if that is null, from kEvents when
// events is set; a class has neither and so describes no functions.
struct Entry {
  const char16_t* name;
  const GUID* guid;
  TYPEKIND kind;
  WORD flags;
  dispatch::Table (*members)();            // dual interfaces
  bool events;                             // the event interface
  int base;                                // the interface this one extends (kNone: IDispatch)
  // Three places are enough for bvkSFTPCom, the class with the longest list; only the first
  // implementedCount are read.
  std::array<Implemented, 3> implemented;  // classes
  WORD implementedCount;
};

constexpr WORD kDual = TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FOLEAUTOMATION;

// Indexes into kEntries.
enum : int {
  // These values index kEntries and also serve as type indexes of the library and as HREFTYPE
  // references, so their order must be that of the rows below.
  kCom,
  kCom2,
  kEventsEntry,
  kItem,
  kItems,
  kComClass,
  kItemClass,
  kItemsClass,
  kEntryCount
};

// IbvkSFTPCom2 names kCom as its base, which makes the lookups by name and by id go on to
// IbvkSFTPCom when its own table has no match.
const Entry kEntries[] = {
    {u"IbvkSFTPCom",
     &IID_IbvkSFTPCom,
     TKIND_DISPATCH,
     kDual,
     &ComponentMembers,
     false,
     kNone,
     {},
     0},
    {u"IbvkSFTPCom2",
     &IID_IbvkSFTPCom2,
     TKIND_DISPATCH,
     kDual,
     &Component2Members,
     false,
     kCom,
     {},
     0},
    {u"_IbvkSFTPComEvents",
     &DIID__IbvkSFTPComEvents,
     TKIND_DISPATCH,
     TYPEFLAG_FDISPATCHABLE,
     nullptr,
     true,
     kNone,
     {},
     0},
    {u"ISftpItem", &IID_ISftpItem, TKIND_DISPATCH, kDual, &SftpItemMembers, false, kNone, {}, 0},
    {u"ISftpItems", &IID_ISftpItems, TKIND_DISPATCH, kDual, &SftpItemsMembers, false, kNone, {}, 0},
    {u"bvkSFTPCom",
     &CLSID_bvkSFTPCom,
     TKIND_COCLASS,
     TYPEFLAG_FCANCREATE,
     nullptr,
     false,
     kNone,
     {{{kCom2, IMPLTYPEFLAG_FDEFAULT},
       {kCom, 0},
       {kEventsEntry, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}},
     3},
    {u"SftpItem",
     &CLSID_SftpItem,
     TKIND_COCLASS,
     TYPEFLAG_FCANCREATE,
     nullptr,
     false,
     kNone,
     {{{kItem, IMPLTYPEFLAG_FDEFAULT}}},
     1},
    {u"SftpItems",
     &CLSID_SftpItems,
     TKIND_COCLASS,
     TYPEFLAG_FCANCREATE,
     nullptr,
     false,
     kNone,
     {{{kItems, IMPLTYPEFLAG_FDEFAULT}}},
     1},
};
// Catches a row or constant added on one side only. It compares the counts, not the order.
static_assert(std::size(kEntries) == kEntryCount);

// The cast relies on the MemberKind values being equal to the INVOKEKIND ones.
INVOKEKIND KindOf(MemberKind kind) { return static_cast<INVOKEKIND>(kind); }

// Builds the list anew at each call, in table order, which fixes the function indexes. Functions
// of a base are not included; callers reach those through Entry::base.
std::vector<Function> FunctionsOf(const Entry& e) {
  std::vector<Function> functions;
  if (e.members != nullptr) {
    for (const Member& m : e.members()) {
      functions.push_back({m.name, m.id, KindOf(m.kind), m.resultType,
                           std::span<const Argument>(m.arguments.data(), m.argumentCount)});
    }
  } else if (e.events) {
    for (const Event& ev : kEvents) {
      functions.push_back({ev.name, ev.id, INVOKE_FUNC, VT_EMPTY,
                           std::span<const Argument>(ev.arguments.data(), ev.argumentCount)});
    }
  }
  return functions;
}

// The caller owns the result and frees it with SysFreeString. The length is passed explicitly, so
// the view needs no terminating zero.
BSTR Copy(std::u16string_view text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Splits a by-reference type in two: VT_BOOL | VT_BYREF gives type.vt 26 and pointee.vt 11. The
// type then points to pointee, which must live as long as it does. A plain type leaves pointee
// untouched.
void FillType(TYPEDESC& type, TYPEDESC& pointee, VARTYPE vt) {
  if ((vt & VT_BYREF) != 0) {
    type.vt = 26;  // VT_PTR
    type.lptdesc = &pointee;
    pointee.vt = static_cast<VARTYPE>(vt & ~VT_BYREF);
  } else {
    type.vt = vt;
  }
}

// What GetFuncDesc hands out, in one allocation that ReleaseFuncDesc frees.
struct FunctionBlock {
  // Must stay the first member, since its address is what the caller gets and what is later freed.
  FUNCDESC description;
  ELEMDESC parameters[dispatch::kMaxArguments];
  // One for each possible argument and a last one, at index kMaxArguments, for the result.
  TYPEDESC pointees[dispatch::kMaxArguments + 1];
  PARAMDESCEX defaults[dispatch::kMaxArguments];
};

// Holds no more than an index into kEntries; all answers are worked out from that row at the time
// of the call.
class TypeInfo final : public ITypeInfo {
 public:
  TypeInfo() = default;
  // Called from Info before any reference to the object is given out, so the index is fixed as far
  // as callers can tell.
  void Bind(int index) { index_ = index; }
  const Entry& entry() const { return kEntries[index_]; }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // The pointer goes out without an AddRef because these objects are not counted.
    if (iid == IID_IUnknown || iid == IID_ITypeInfo) {
      *object = static_cast<ITypeInfo*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts above zero, so a caller that looks at the result of Release doesn't take the
  // object for destroyed.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT GetTypeAttr(TYPEATTR** attributes) override {
    if (attributes == nullptr) return E_POINTER;
    // Zeroed memory, so the fields not set below read as zero or null. The caller gives it back
    // through ReleaseTypeAttr, which uses the matching free.
    auto* a = static_cast<TYPEATTR*>(std::calloc(1, sizeof(TYPEATTR)));
    if (a == nullptr) return E_OUTOFMEMORY;
    const Entry& e = entry();
    a->guid = *e.guid;
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    a->typekind = e.kind;
    // Own functions only: 16 for the event interface, 0 for a class.
    a->cFuncs = static_cast<WORD>(FunctionsOf(e).size());
    // A class reports its listed interfaces, 3 for bvkSFTPCom. An interface reports its base if it
    // has one: 1 for IbvkSFTPCom2, 0 for IbvkSFTPCom. GetRefTypeOfImplType accepts the same range.
    a->cImplTypes = e.kind == TKIND_COCLASS ? e.implementedCount : (e.base == kNone ? 0 : 1);
    // Three IUnknown and four IDispatch slots, which makes 56 bytes with 8-byte pointers.
    a->cbSizeVft = static_cast<WORD>(7 * sizeof(void*));  // the IDispatch part
    a->cbAlignment = alignof(void*);
    a->cbSizeInstance = sizeof(void*);
    a->wTypeFlags = e.flags;
    a->wMajorVerNum = 1;
    a->wMinorVerNum = 0;
    *attributes = a;
    return S_OK;
  }
  // No ITypeComp is offered; names are resolved through GetIDsOfNames instead.
  HRESULT GetTypeComp(ITypeComp** comp) override {
    if (comp != nullptr) *comp = nullptr;
    return E_NOTIMPL;
  }

  // Describes the function at position `index` of FunctionsOf. The pointers to parameters,
  // pointees and defaults lead into the same block, so one free releases them together and none
  // may be used after ReleaseFuncDesc.
  HRESULT GetFuncDesc(UINT index, FUNCDESC** description) override {
    if (description == nullptr) return E_POINTER;
    *description = nullptr;
    const std::vector<Function> functions = FunctionsOf(entry());
    if (index >= functions.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Function& f = functions[index];
    auto* block = static_cast<FunctionBlock*>(std::calloc(1, sizeof(FunctionBlock)));
    if (block == nullptr) return E_OUTOFMEMORY;
    FUNCDESC& d = block->description;
    d.memid = f.id;
    // The late-bound view: the result is described as the function's own type, not as an HRESULT
    // with a trailing out parameter.
    d.funckind = FUNC_DISPATCH;
    d.invkind = f.kind;
    d.callconv = CC_STDCALL;
    d.cParams = static_cast<SHORT>(f.arguments.size());
    d.lprgelemdescParam = block->parameters;
    for (size_t k = 0; k < f.arguments.size(); ++k) {
      const Argument& a = f.arguments[k];
      ELEMDESC& p = block->parameters[k];
      FillType(p.tdesc, block->pointees[k], a.type);
      // Input is assumed for all arguments and output is added for by-reference ones, so Accept of
      // HostFingerprint gets 1 | 2 = 3.
      p.paramdesc.wParamFlags = PARAMFLAG_FIN;
      if ((a.type & VT_BYREF) != 0) p.paramdesc.wParamFlags |= PARAMFLAG_FOUT;
      if (a.optional) {
        p.paramdesc.wParamFlags |= PARAMFLAG_FOPT;
        ++d.cParamsOpt;
        // An optional VARIANT gets no default, since the variant itself can say that it was left
        // out. Other optional types can't, so they carry a value: the flags are 0x11 for the first
        // and 0x31 for the second.
        if (a.type != VT_VARIANT) {
          // The value a left-out argument takes.
          PARAMDESCEX& byDefault = block->defaults[k];
          byDefault.cBytes = sizeof(PARAMDESCEX);
          VariantInit(&byDefault.varDefaultValue);
          byDefault.varDefaultValue.vt = a.type;
          // Both types are 16 bits wide and are read through the short member of the union. A
          // default of -1 for VT_BOOL is stored as 0xFFFF, which is VARIANT_TRUE.
          if (a.type == VT_I2 || a.type == VT_BOOL) {
            byDefault.varDefaultValue.iVal = static_cast<SHORT>(a.defaultValue);
          } else {
            byDefault.varDefaultValue.lVal = a.defaultValue;
          }
          p.paramdesc.pparamdescex = &byDefault;
          p.paramdesc.wParamFlags |= PARAMFLAG_FHASDEFAULT;
        }
      }
    }
    // The condition groups as (get or non-empty) ? result : void. A method or event without a
    // result becomes VT_VOID, while a property get keeps its declared type whatever it is.
    const VARTYPE result =
        f.kind == INVOKE_PROPERTYGET || f.result != VT_EMPTY ? f.result : VARTYPE(VT_VOID);
    // Uses the extra pointee, so a by-reference result can't overwrite that of an argument.
    FillType(d.elemdescFunc.tdesc, block->pointees[dispatch::kMaxArguments], result);
    // Keeps the enumerator member out of what browsers show to users; languages find it by its id.
    if (f.id == DISPID_NEWENUM) d.wFuncFlags = FUNCFLAG_FRESTRICTED | FUNCFLAG_FHIDDEN;
    *description = &d;
    return S_OK;
  }
  // Type attributes report zero variables, so no index is valid here.
  HRESULT GetVarDesc(UINT, VARDESC** description) override {
    if (description != nullptr) *description = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }

  // Fills names with the member first and its arguments after it, up to capacity. Each string
  // belongs to the caller, and count says how many were written.
  HRESULT GetNames(MEMBERID id, BSTR* names, UINT capacity, UINT* count) override {
    if (names == nullptr || count == nullptr) return E_POINTER;
    *count = 0;
    // The row with the most named arguments: a property's get names its index arguments.
    const Function* best = nullptr;
    const std::vector<Function> functions = FunctionsOf(entry());
    for (const Function& f : functions) {
      if (f.id != id) continue;
      // Rows of one property share an id. The strict comparison keeps the earliest row when two
      // have equally many names.
      if (best == nullptr || NamedArguments(f) > NamedArguments(*best)) best = &f;
    }
    if (best == nullptr) {
      // The base is asked only when the id is in none of this interface's own rows.
      if (entry().base != kNone) return Info(entry().base).GetNames(id, names, capacity, count);
      return TYPE_E_ELEMENTNOTFOUND;
    }
    // Checked after the search, so an unknown id is an error even when the caller has no room for
    // names.
    if (capacity == 0) return S_OK;
    names[(*count)++] = Copy(best->name);
    for (const Argument& a : best->arguments) {
      // Stops at the first unnamed argument instead of skipping it, so that names[k + 1] belongs
      // to argument k.
      if (*count >= capacity || a.name == nullptr) break;
      names[(*count)++] = Copy(a.name);
    }
    return S_OK;
  }

  // The reference is just an index into kEntries, and GetRefTypeInfo turns it back into an object.
  // Index 0 of bvkSFTPCom gives kCom2, which is 1; index 0 of IbvkSFTPCom2 gives kCom, which is 0
  // and still a valid reference.
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* reference) override {
    if (reference == nullptr) return E_POINTER;
    const Entry& e = entry();
    if (e.kind == TKIND_COCLASS) {
      if (index >= e.implementedCount) return TYPE_E_ELEMENTNOTFOUND;
      *reference = static_cast<HREFTYPE>(e.implemented[index].entry);
      return S_OK;
    }
    if (index != 0 || e.base == kNone) return TYPE_E_ELEMENTNOTFOUND;
    *reference = static_cast<HREFTYPE>(e.base);
    return S_OK;
  }
  // Takes the same indexes as GetRefTypeOfImplType. The flags describe the interfaces of a class,
  // so for the base of an interface they are zero.
  HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
    if (flags == nullptr) return E_POINTER;
    const Entry& e = entry();
    if (e.kind == TKIND_COCLASS) {
      if (index >= e.implementedCount) return TYPE_E_ELEMENTNOTFOUND;
      *flags = e.implemented[index].flags;
      return S_OK;
    }
    if (index != 0 || e.base == kNone) return TYPE_E_ELEMENTNOTFOUND;
    *flags = 0;
    return S_OK;
  }

  // The first name is the member and the others are its arguments, as in IDispatch::GetIDsOfNames.
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (names == nullptr || ids == nullptr) return E_POINTER;
    const Entry& e = entry();
    if (e.members != nullptr) {
      HRESULT hr = dispatch::GetIDsOfNames(e.members(), names, count, ids);
      // Goes to the base only if the member name itself was not found. If the member was found and
      // an argument name was not, ids[0] is set and the error stands, since the base can't know
      // more about it.
      if (hr == DISP_E_UNKNOWNNAME && count > 0 && ids[0] == DISPID_UNKNOWN && e.base != kNone) {
        hr = Info(e.base).GetIDsOfNames(names, count, ids);
      }
      return hr;
    }
    if (e.events && count > 0) {
      // Set beforehand, so a name that finds no match is recognisable in the result.
      for (UINT i = 0; i < count; ++i) ids[i] = MEMBERID_NIL;
      for (const Event& ev : kEvents) {
        if (!SameName(ev.name, names[0])) continue;
        ids[0] = ev.id;
        bool all = true;
        for (UINT i = 1; i < count; ++i) {
          for (UINT k = 0; k < ev.argumentCount; ++k) {
            // The id of an argument is its position from 0: for HostFingerprint, "accept" resolves
            // to 1.
            if (SameName(ev.arguments[k].name, names[i])) ids[i] = static_cast<MEMBERID>(k);
          }
          // The loop goes on after a miss, so the remaining names still get their ids although the
          // call fails.
          all = all && ids[i] != MEMBERID_NIL;
        }
        return all ? S_OK : DISP_E_UNKNOWNNAME;
      }
    }
    // Reached by classes, by an unknown event name and by an empty list of names.
    return DISP_E_UNKNOWNNAME;
  }

  HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override {
    if (instance == nullptr) return E_INVALIDARG;
    // The cast below can't be checked on a void pointer, so classes, which have no members to
    // call, are refused first. For the rest, instance must be the interface pointer itself.
    if (entry().kind != TKIND_DISPATCH) return TYPE_E_ELEMENTNOTFOUND;
    // The instance is an interface of this kind; all of them are dispatch interfaces.
    return static_cast<IDispatch*>(instance)->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags,
                                                     params, result, exception, argError);
  }

  HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* documentation, DWORD* helpContext,
                           BSTR* helpFile) override {
    const Entry& e = entry();
    // A view of the table's text, not of the list searched below, so it stays valid when that
    // temporary list is gone. It stays empty for MEMBERID_NIL, which asks about the type itself.
    std::u16string_view member;
    if (id != MEMBERID_NIL) {
      for (const Function& f : FunctionsOf(e)) {
        if (f.id == id) {
          member = f.name;
          break;
        }
      }
      if (member.empty()) {
        if (e.base != kNone) {
          // The base then answers under its own type name, which also selects the documentation
          // text.
          return Info(e.base).GetDocumentation(id, name, documentation, helpContext, helpFile);
        }
        return TYPE_E_ELEMENTNOTFOUND;
      }
    }
    // The outputs are independent, and a caller passes null for those it doesn't want.
    if (name != nullptr) *name = Copy(member.empty() ? std::u16string_view(e.name) : member);
    if (documentation != nullptr) *documentation = Copy(MemberDocumentation(e.name, member));
    if (helpContext != nullptr) *helpContext = 0;
    if (helpFile != nullptr) *helpFile = nullptr;
    return S_OK;
  }

  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR* dll, BSTR* name, WORD* ordinal) override {
    if (dll != nullptr) *dll = nullptr;
    if (name != nullptr) *name = nullptr;
    if (ordinal != nullptr) *ordinal = 0;
    return TYPE_E_ELEMENTNOTFOUND;  // no module functions
  }
  HRESULT GetRefTypeInfo(HREFTYPE reference, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    // HREFTYPE is unsigned, so this one comparison covers the whole range.
    if (reference >= static_cast<HREFTYPE>(kEntryCount)) return E_INVALIDARG;
    *info = &Info(static_cast<int>(reference));
    return S_OK;
  }
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void** address) override {
    if (address != nullptr) *address = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  // Only classes can be created. The request goes through the module's own DllGetClassObject, so
  // the object comes from the class factory registered for that identifier.
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (entry().kind != TKIND_COCLASS) return TYPE_E_ELEMENTNOTFOUND;
    IClassFactory* factory = nullptr;
    HRESULT hr =
        DllGetClassObject(*entry().guid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    // The factory is released whether or not creation worked; the object holds its own reference.
    hr = factory->CreateInstance(outer, iid, object);
    factory->Release();
    return hr;
  }
  // There is no marshalling text, which is reported as success with a null string.
  HRESULT GetMops(MEMBERID, BSTR* mops) override {
    if (mops == nullptr) return E_POINTER;
    *mops = nullptr;
    return S_OK;
  }
  // Defined after `library`, whose address it returns.
  HRESULT GetContainingTypeLib(ITypeLib** library, UINT* index) override;
  void ReleaseTypeAttr(TYPEATTR* attributes) override { std::free(attributes); }
  void ReleaseFuncDesc(FUNCDESC* description) override {
    std::free(description);  // the first member of its FunctionBlock
  }
  // Nothing to free, because GetVarDesc hands nothing out.
  void ReleaseVarDesc(VARDESC*) override {}

  static TypeInfo& Info(int index);

 private:
  static size_t NamedArguments(const Function& f) {
    size_t named = 0;
    for (const Argument& a : f.arguments) named += a.name != nullptr ? 1 : 0;
    return named;
  }
  // Ignores case for A to Z alone; other characters must be equal. A null on either side is no
  // match, which also rules out unnamed arguments.
  static bool SameName(const char16_t* a, const OLECHAR* b) {
    if (a == nullptr || b == nullptr) return false;
    auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; };
    for (; *a != 0 && *b != 0; ++a, ++b) {
      if (fold(*a) != fold(*b)) return false;
    }
    // At least one text has ended here, so they are equal only if both have: "Done" against
    // "Done2" compares 0 with '2' and fails.
    return *a == *b;
  }

  int index_ = 0;
};

// The array and its binding are local statics, set up once at the first call and before a
// reference is returned. The index is not checked, so callers must pass 0 to kEntryCount - 1.
TypeInfo& TypeInfo::Info(int index) {
  static TypeInfo infos[kEntryCount];
  static const bool bound = [] {
    for (int i = 0; i < kEntryCount; ++i) infos[i].Bind(i);
    return true;
  }();
  (void)bound;
  return infos[index];
}

// The library as a whole. It keeps no data of its own: types come from TypeInfo::Info and their
// kinds from kEntries, under the same indexes.
class TypeLibrary final : public ITypeLib {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ITypeLib) {
      *object = static_cast<ITypeLib*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  UINT GetTypeInfoCount() override { return kEntryCount; }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index >= static_cast<UINT>(kEntryCount)) return TYPE_E_ELEMENTNOTFOUND;
    *info = &TypeInfo::Info(static_cast<int>(index));
    return S_OK;
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (kind == nullptr) return E_POINTER;
    if (index >= static_cast<UINT>(kEntryCount)) return TYPE_E_ELEMENTNOTFOUND;
    *kind = kEntries[index].kind;
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    // The qualifier is needed: without it the name would mean this method, which would call itself
    // without end.
    return bvk::GetTypeInfoOfGuid(guid, info);
  }
  HRESULT GetLibAttr(TLIBATTR** attributes) override {
    if (attributes == nullptr) return E_POINTER;
    // Released by ReleaseTLibAttr with the matching free.
    auto* a = static_cast<TLIBATTR*>(std::calloc(1, sizeof(TLIBATTR)));
    if (a == nullptr) return E_OUTOFMEMORY;
    a->guid = LIBID_bvkSFTPCOMLib;
    a->syskind = SYS_WIN64;
    a->wMajorVerNum = 1;
    a->wMinorVerNum = 0;
    *attributes = a;
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp** comp) override {
    if (comp != nullptr) *comp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* documentation, DWORD* helpContext,
                           BSTR* helpFile) override {
    if (index == -1) {  // the library itself
      if (name != nullptr) *name = Copy(u"bvkSFTPCOMLib");
      if (documentation != nullptr) *documentation = Copy(u"bvkSFTP 1.0 Type Library");
      if (helpContext != nullptr) *helpContext = 0;
      if (helpFile != nullptr) *helpFile = nullptr;
      return S_OK;
    }
    // The index is signed here, unlike in GetTypeInfo, so negative values other than -1 have to be
    // refused too.
    if (index < 0 || index >= kEntryCount) return TYPE_E_ELEMENTNOTFOUND;
    return TypeInfo::Info(index).GetDocumentation(MEMBERID_NIL, name, documentation, helpContext,
                                                  helpFile);
  }
  HRESULT IsName(LPOLESTR name, ULONG, BOOL* found) override {
    if (name == nullptr || found == nullptr) return E_POINTER;
    ITypeInfo* info = nullptr;
    MEMBERID id = 0;
    // Room for one hit, which lets FindName stop at the first; the type and id it finds are not
    // passed on.
    USHORT count = 1;
    FindName(name, 0, &info, &id, &count);
    *found = count > 0 ? TRUE : FALSE;
    return S_OK;
  }
  // On entry found holds the room in both arrays, on return the number of hits. The search covers
  // members and events, and a type appears at most once.
  HRESULT FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids, USHORT* found) override {
    if (name == nullptr || infos == nullptr || ids == nullptr || found == nullptr) {
      return E_POINTER;
    }
    const USHORT capacity = *found;
    *found = 0;
    for (int i = 0; i < kEntryCount && *found < capacity; ++i) {
      TypeInfo& info = TypeInfo::Info(i);
      MEMBERID id = MEMBERID_NIL;
      // A member of IbvkSFTPCom is also found through IbvkSFTPCom2, which falls back to its base,
      // so it takes two places if there is room.
      if (info.GetIDsOfNames(&name, 1, &id) == S_OK) {
        infos[*found] = &info;
        ids[(*found)++] = id;
      }
    }
    return S_OK;
  }
  void ReleaseTLibAttr(TLIBATTR* attributes) override { std::free(attributes); }
};

// A static object like the type descriptions, so pointers to it can be handed out without
// counting.
TypeLibrary library;

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** containing, UINT* index) {
  if (containing == nullptr) return E_POINTER;
  *containing = &library;
  // The index within the library is the one bound to this object, so passing it to GetTypeInfo
  // gives the same object again.
  if (index != nullptr) *index = static_cast<UINT>(index_);
  return S_OK;
}

}  // namespace

// Compares with the rows in order. Class identifiers are in the same table, so they are found as
// well as interface ones.
HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  for (int i = 0; i < kEntryCount; ++i) {
    if (*kEntries[i].guid == guid) {
      *info = &TypeInfo::Info(i);
      return S_OK;
    }
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT DispatchTypeInfo(REFIID iid, UINT index, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  // A dispatch object has a single type description, at index 0.
  if (index != 0) return DISP_E_BADINDEX;
  return GetTypeInfoOfGuid(iid, info);
}

HRESULT GetTypeLibrary(ITypeLib** result) {
  if (result == nullptr) return E_POINTER;
  *result = &library;
  return S_OK;
}

}  // namespace bvk
