// Automation types, interfaces and runtime functions as hosts and the component see them.
//
// The types keep the standard names, values and binary layouts of automation so that host code
// reads as automation code does everywhere. Interfaces are abstract classes whose virtual
// functions stand in the standard order; every function returns an HRESULT, so the function
// tables are usable from C and other languages. The runtime functions are exported with C
// linkage by libbvkplatform.so.
//
// Names that other headers of the system also define — BOOL, TRUE, FALSE, S_OK, S_FALSE, HWND
// and MSG here and in bvk/loop.h, the enumerators of bvkSFTP.h — have prefixed twins
// (BVK_BOOL, BVK_TRUE, BVK_S_OK, BVK_HWND, BVK_MSG, bvk_Connected ...). A host that defines
// BVK_NO_SHORT_NAMES before including these headers gets the twins only, so <X11/Xmd.h>'s BOOL
// or a variable named Connected meet nothing of ours.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef BVK_NO_SHORT_NAMES
// Pastes the prefix on: BVK_SHORT_NAME(Connected) becomes bvk_Connected.
#define BVK_SHORT_NAME(name) bvk_##name
#else
// Leaves the name as it is, so one declaration written with the macro serves both settings.
#define BVK_SHORT_NAME(name) name
#endif

// Lets the unnamed unions and structures of VARIANT, TYPEDESC, ELEMDESC and VARDESC through
// -pedantic in C99 and C++, as they are written everywhere else.
#if defined(__GNUC__)
#define BVK_EXTENSION __extension__
#else
#define BVK_EXTENSION
#endif

// Marks what the shared libraries export; everything else in them is hidden.
#if defined(__GNUC__)
#define BVK_API __attribute__((visibility("default")))
#else
#define BVK_API
#endif

// ---------------------------------------------------------------------------------------------
// Scalar types
// ---------------------------------------------------------------------------------------------

typedef int32_t HRESULT;
// Same underlying type as HRESULT, so a status code can be stored in a VARIANT or EXCEPINFO
// without conversion.
typedef int32_t SCODE;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// Four bytes wide, unlike the two-byte VARIANT_BOOL. Passing a pointer to one where the other is
// expected would read or write the wrong number of bytes.
typedef int32_t BVK_BOOL;
#ifndef BVK_NO_SHORT_NAMES
typedef BVK_BOOL BOOL;
#endif
typedef int8_t CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
// Built on int32_t because long has 64 bits on 64-bit Linux, which would change every structure
// and function signature that uses LONG.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef float FLOAT;
typedef double DOUBLE;
// Example: 2.25 is 06:00 on the second day after the base day.
typedef double DATE;  // days since 1899-12-30, time of day as the fraction
// Holds VARIANT_TRUE or VARIANT_FALSE; see there for why it should not be compared with BVK_TRUE.
typedef int16_t VARIANT_BOOL;
typedef uint16_t VARTYPE;
// Signed, because the predefined identifiers such as DISPID_UNKNOWN and DISPID_PROPERTYPUT are
// negative.
typedef LONG DISPID;
typedef DWORD LCID;
typedef LONG MEMBERID;

#ifdef __cplusplus
// char16_t lets C++ hosts pass u"" literals directly. The C branch has the same size, so both
// languages share one binary layout.
typedef char16_t OLECHAR;
#else
typedef uint16_t OLECHAR;
#endif
// The pointer addresses the first character and the count lies in front of it: a three-letter
// string has 6 stored there. The compiler accepts a plain OLECHAR array here too, but that has no
// count, so use the SysAlloc functions to make one.
typedef OLECHAR* BSTR;  // UTF-16, preceded by a 4-byte byte count; null is the empty string
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

// True is -1, all 16 bits set, so a bitwise NOT turns it into VARIANT_FALSE. Test against
// VARIANT_FALSE rather than comparing with BVK_TRUE, which is 1 and never equals it.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
#define BVK_TRUE 1
#define BVK_FALSE 0
#if !defined(BVK_NO_SHORT_NAMES) && !defined(TRUE)
// The guard looks at TRUE alone; a host that already has TRUE keeps its own FALSE as well.
#define TRUE BVK_TRUE
#define FALSE BVK_FALSE
#endif

// A fixed-point amount: int64 holds the value times 10000, so 12345 means 1.2345. Lo comes first
// to match the low half of int64 on little-endian machines; int64 = 4294967297 reads as Lo 1, Hi
// 1.
typedef union tagCY {
  struct {
    uint32_t Lo;
    int32_t Hi;
  } s;
  LONGLONG int64;
} CY;

// A 96-bit integer, Hi32 above Lo64, divided by ten to the power of scale: Lo64 12345 with scale 2
// is 123.45. The sign is kept apart from the magnitude. wReserved must stay first, since it shares
// its two bytes with vt inside a VARIANT.
typedef struct tagDEC {
  USHORT wReserved;
  BYTE scale;
  BYTE sign;
  ULONG Hi32;
  ULONGLONG Lo64;
} DECIMAL;

// ---------------------------------------------------------------------------------------------
// Identifiers
// ---------------------------------------------------------------------------------------------

typedef struct _GUID {
  // The fields add up to 16 bytes without padding, so two identifiers can be compared as plain
  // memory.
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
// IID and CLSID are the same type as GUID, so the compiler does not notice when an interface
// identifier is passed where a class identifier belongs.
typedef GUID IID;
typedef GUID CLSID;
#ifdef __cplusplus
// A reference in C++ and a pointer in C both travel as an address, which is why one exported
// function serves both. C callers write &IID_IUnknown where C++ callers write IID_IUnknown.
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
#else
typedef const GUID* REFGUID;
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;
#endif

// ---------------------------------------------------------------------------------------------
// Status codes
// ---------------------------------------------------------------------------------------------

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
// Tests only the sign, so a positive code such as S_FALSE counts as success. Code that must tell
// S_OK from S_FALSE has to compare the value itself.
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// Goes through uint32_t so that a code with the top bit set turns into a negative HRESULT:
// 0x80004005 becomes -2147467259, which FAILED recognizes.
#define BVK_HR(v) ((HRESULT)(uint32_t)(v))

#define BVK_S_OK BVK_HR(0x00000000)
#define BVK_S_FALSE BVK_HR(0x00000001)
#ifndef BVK_NO_SHORT_NAMES
#define S_OK BVK_S_OK
#define S_FALSE BVK_S_FALSE
#endif
#define E_NOTIMPL BVK_HR(0x80004001)
#define E_NOINTERFACE BVK_HR(0x80004002)
#define E_POINTER BVK_HR(0x80004003)
#define E_ABORT BVK_HR(0x80004004)
#define E_FAIL BVK_HR(0x80004005)
#define E_UNEXPECTED BVK_HR(0x8000FFFF)
// Codes starting with 0x8007 carry a system error number in the low 16 bits, here 5; E_INVALIDARG
// carries 0x57, which is 87.
#define E_ACCESSDENIED BVK_HR(0x80070005)
#define E_OUTOFMEMORY BVK_HR(0x8007000E)
#define E_INVALIDARG BVK_HR(0x80070057)
#define CLASS_E_NOAGGREGATION BVK_HR(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE BVK_HR(0x80040111)
#define REGDB_E_CLASSNOTREG BVK_HR(0x80040154)
#define REGDB_E_READREGDB BVK_HR(0x80040150)
#define REGDB_E_WRITEREGDB BVK_HR(0x80040151)
#define CO_E_CLASSSTRING BVK_HR(0x800401F3)
#define CO_E_DLLNOTFOUND BVK_HR(0x8004015F)
#define CO_E_ERRORINDLL BVK_HR(0x800401F9)
// The two SELFREG codes share their values with CONNECT_E_ADVISELIMIT and CONNECT_E_NOCONNECTION
// below. Which one is meant depends on the call that returned it, and both names of a pair cannot
// be cases of the same switch.
#define SELFREG_E_CLASS BVK_HR(0x80040201)
#define SELFREG_E_TYPELIB BVK_HR(0x80040200)
#define CONNECT_E_NOCONNECTION BVK_HR(0x80040200)
#define CONNECT_E_ADVISELIMIT BVK_HR(0x80040201)
#define CONNECT_E_CANNOTCONNECT BVK_HR(0x80040202)
#define DISP_E_UNKNOWNINTERFACE BVK_HR(0x80020001)
#define DISP_E_MEMBERNOTFOUND BVK_HR(0x80020003)
// The same bits as DISP_E_PARAMNOTFOUND_SCODE, the mark of an omitted argument inside a VARIANT.
#define DISP_E_PARAMNOTFOUND BVK_HR(0x80020004)
#define DISP_E_TYPEMISMATCH BVK_HR(0x80020005)
#define DISP_E_UNKNOWNNAME BVK_HR(0x80020006)
#define DISP_E_NONAMEDARGS BVK_HR(0x80020007)
#define DISP_E_BADVARTYPE BVK_HR(0x80020008)
#define DISP_E_EXCEPTION BVK_HR(0x80020009)
#define DISP_E_OVERFLOW BVK_HR(0x8002000A)
#define DISP_E_BADINDEX BVK_HR(0x8002000B)
#define DISP_E_ARRAYISLOCKED BVK_HR(0x8002000D)
#define DISP_E_BADPARAMCOUNT BVK_HR(0x8002000E)
#define DISP_E_PARAMNOTOPTIONAL BVK_HR(0x8002000F)
#define TYPE_E_ELEMENTNOTFOUND BVK_HR(0x8002802B)
#define TYPE_E_LIBNOTREGISTERED BVK_HR(0x8002801D)
#define TYPE_E_CANTLOADLIBRARY BVK_HR(0x80029C4A)

// ---------------------------------------------------------------------------------------------
// Variants and safe arrays
// ---------------------------------------------------------------------------------------------

enum VARENUM {
  // The state VariantInit sets and VariantClear returns to; nothing is owned in it.
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  // Besides real status codes, this is how BvkMissingArgument says that an argument was left out.
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  // The numbering jumps from 14 to 16; the values are part of the binary interface and must not be
  // closed up.
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  // A flag added to an element type, not a type of its own: an array of bytes is VT_ARRAY | VT_UI1
  // = 0x2011, and its data is in parray.
  VT_ARRAY = 0x2000,
  // Also a flag: VT_BYREF | VT_BSTR = 0x4008 means that pbstrVal points at a string variable of
  // the caller.
  VT_BYREF = 0x4000,
  // Strips the flags to leave the element type: 0x2011 & 0x0FFF = 0x0011, which is 17, VT_UI1.
  VT_TYPEMASK = 0x0FFF
};

// Valid indexes run from lLbound to lLbound + cElements - 1. Five elements from 0 end at 4; an
// empty array from 0 has the upper bound -1.
typedef struct tagSAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
} SAFEARRAYBOUND;

// One dimension is all this runtime creates; the layout is the standard one.
typedef struct tagSAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  // Bytes per element. Element i starts at pvData + (i - lLbound) * cbElements, so the lower bound
  // has to be subtracted before indexing.
  ULONG cbElements;
  // Raised by SafeArrayLock and SafeArrayAccessData, lowered by their counterparts. While it is
  // above 0 the array cannot be destroyed, so each lock needs its unlock.
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY;

// The first four flags tell the runtime how to dispose of elements: free strings, release
// interface pointers, or clear variants. Without the right flag, destroying the array would drop
// the memory but not what the elements own.
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800
// Says that the element VARTYPE was recorded with the array, which lets SafeArrayGetVartype report
// it.
#define FADF_HAVEVARTYPE 0x0080

// C++ hosts see the interfaces as abstract classes, C hosts (and C++ code that defines
// CINTERFACE) as structs holding lpVtbl, a pointer to a table of function pointers in the same
// order, with call macros Interface_Member(This, ...). Both describe the same objects.
#if defined(__cplusplus) && !defined(CINTERFACE)
#define BVK_CPP_INTERFACES 1
#endif

#ifdef BVK_CPP_INTERFACES
// Declared early because VARIANT holds pointers to both, while their definitions need VARIANT in
// turn.
struct IUnknown;
struct IDispatch;
#else
typedef struct IUnknown IUnknown;
typedef struct IDispatch IDispatch;
#endif

// The typedef precedes the structure so that pvarVal inside it can already name the type.
typedef struct tagVARIANT VARIANT;
// An 8-byte header followed by a union. The two pointers of rec make that union 16 bytes on a
// 64-bit system, so the whole is 24 bytes there. Arrays of arguments step by this size, so it must
// not change.
BVK_EXTENSION struct tagVARIANT {
  union {
    struct {
      // Selects the union member that is valid. Set it together with the value, and check it
      // before reading one.
      VARTYPE vt;
      // The three reserved words fill bytes 2 to 7, so that the value starts at offset 8.
      WORD wReserved1;
      WORD wReserved2;
      WORD wReserved3;
      union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        // Storing here sets only two bytes and leaves the rest of the union as it was; reading the
        // value back through lVal would pick up stale bytes.
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        // Owned by the variant when vt is VT_BSTR: VariantClear frees it. Freeing the string
        // separately as well would be a double free.
        BSTR bstrVal;
        // With VT_UNKNOWN the variant holds one reference, and VariantClear gives it back. The
        // same holds for pdispVal with VT_DISPATCH.
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        // From here to byref the pointers mostly belong to VT_BYREF variants. They address storage
        // of the caller, which VariantClear neither frees nor changes.
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        // Used with VT_BYREF | VT_VARIANT = 0x400C, which lets a callee change the type as well as
        // the value of the caller's variant.
        VARIANT* pvarVal;
        void* byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
        // The largest member of the union; it sets the size of VARIANT even though most types need
        // 8 bytes or fewer.
        struct {
          void* pvRecord;
          void* pRecInfo;
        } rec;
      };
    };
    // Overlays the header too, its wReserved lying on vt. Assign decVal first and set vt to
    // VT_DECIMAL afterwards, or the assignment overwrites the type.
    DECIMAL decVal;
  };
};
// The same type under a second name, used where a variant serves as an argument and may carry
// VT_BYREF.
typedef VARIANT VARIANTARG;

// ---------------------------------------------------------------------------------------------
// Type information: the descriptions ITypeInfo and ITypeLib hand out
// ---------------------------------------------------------------------------------------------

typedef DWORD HREFTYPE;
// As wide as a pointer, so structures using it take the layout of the platform they are built for.
typedef uintptr_t ULONG_PTR;

// Tells which fields of TYPEATTR matter: for instance, tdescAlias has a meaning for TKIND_ALIAS
// only.
typedef enum tagTYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7
} TYPEKIND;

typedef enum tagSYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 } SYSKIND;

typedef enum tagFUNCKIND {
  FUNC_VIRTUAL = 0,
  FUNC_PUREVIRTUAL = 1,
  FUNC_NONVIRTUAL = 2,
  FUNC_STATIC = 3,
  FUNC_DISPATCH = 4
} FUNCKIND;

// The values equal the DISPATCH_ flags below (1, 2, 4, 8), so a description found through type
// information can be matched against the flags passed to Invoke.
typedef enum tagINVOKEKIND {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8
} INVOKEKIND;

typedef enum tagCALLCONV { CC_FASTCALL = 0, CC_CDECL = 1, CC_STDCALL = 4 } CALLCONV;

// A type: vt, or for VT_PTR / VT_SAFEARRAY the pointed-to type, for VT_USERDEFINED a reference.
BVK_EXTENSION typedef struct tagTYPEDESC {
  // vt decides which member to read; simple types such as VT_I4 use none. Pointers form a chain:
  // for BSTR*, the outer entry is VT_PTR and lptdesc leads to a second entry with VT_BSTR.
  union {
    struct tagTYPEDESC* lptdesc;
    void* lpadesc;
    HREFTYPE hreftype;
  };
  VARTYPE vt;
} TYPEDESC;

// A parameter's default value (with PARAMFLAG_FHASDEFAULT).
typedef struct tagPARAMDESCEX {
  ULONG cBytes;
  VARIANTARG varDefaultValue;
} PARAMDESCEX;

// The flags combine: an output parameter that is the return value in a scripting language has 0x02
// | 0x08 = 0x0A, and an optional one with a default has 0x10 | 0x20 = 0x30.
#define PARAMFLAG_NONE 0x00
#define PARAMFLAG_FIN 0x01
#define PARAMFLAG_FOUT 0x02
#define PARAMFLAG_FLCID 0x04
#define PARAMFLAG_FRETVAL 0x08
#define PARAMFLAG_FOPT 0x10
#define PARAMFLAG_FHASDEFAULT 0x20

typedef struct tagPARAMDESC {
  // Meaningful only when wParamFlags contains PARAMFLAG_FHASDEFAULT; check the flag before
  // following it.
  PARAMDESCEX* pparamdescex;
  USHORT wParamFlags;
} PARAMDESC;

typedef struct tagIDLDESC {
  ULONG_PTR dwReserved;
  USHORT wIDLFlags;
} IDLDESC;

// One parameter or result: its type, then its flags. Both union members start with a pointer-sized
// field followed by a USHORT, so wIDLFlags and wParamFlags occupy the same bytes.
BVK_EXTENSION typedef struct tagELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
} ELEMDESC;

#define FUNCFLAG_FRESTRICTED 0x01
#define FUNCFLAG_FSOURCE 0x02
#define FUNCFLAG_FHIDDEN 0x40

// One member: its DISPID, kind, parameters (types, flags, defaults) and result type.
typedef struct tagFUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  // An array of cParams entries, in declaration order, unlike the reversed arguments in
  // DISPPARAMS.
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  // A byte offset into the function table, not an index. With 8-byte pointers the three IUnknown
  // functions take 0, 8 and 16, so the first function after them is at 24.
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
} FUNCDESC;

// Left incomplete on purpose of the type: only pointers to it appear in the interfaces, and these
// need no definition.
typedef struct tagVARDESC VARDESC;  // variables and constants: not described here

// Combined as a bit set in wTypeFlags; a dual interface with automation types that can be
// dispatched has 0x40 | 0x100 | 0x1000 = 0x1140.
#define TYPEFLAG_FAPPOBJECT 0x01
#define TYPEFLAG_FCANCREATE 0x02
#define TYPEFLAG_FHIDDEN 0x10
#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FNONEXTENSIBLE 0x80
#define TYPEFLAG_FOLEAUTOMATION 0x100
#define TYPEFLAG_FDISPATCHABLE 0x1000

// Describes an interface listed by a class. Both bits together, 0x3, mark its default event
// interface, the one a host attaches its sink to.
#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2

// DISPID_UNKNOWN is defined further down; that works because a macro is expanded where it is used.
// Passed to GetDocumentation, it asks about the type itself instead of a member.
#define MEMBERID_NIL DISPID_UNKNOWN

// Handed out by GetTypeAttr and given back with ReleaseTypeAttr on the same object; the caller
// must not free it in another way.
typedef struct tagTYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  // Limit for the index of GetFuncDesc, which runs from 0 to cFuncs - 1. cImplTypes limits
  // GetRefTypeOfImplType in the same way.
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
} TYPEATTR;

// Identifier and version of a library, the same values LoadRegTypeLib searches by. It goes back
// through ReleaseTLibAttr.
typedef struct tagTLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
} TLIBATTR;

// VariantChangeType flags
#define VARIANT_NOVALUEPROP 0x01
// Makes a conversion of VT_BOOL to text produce a word instead of the number -1 or 0.
#define VARIANT_ALPHABOOL 0x02

// ---------------------------------------------------------------------------------------------
// Late binding
// ---------------------------------------------------------------------------------------------

typedef struct tagDISPPARAMS {
  // With cArgs arguments, parameter p (from 0) is at rgvarg[cArgs - 1 - p]. In an event with a
  // code and a text, cArgs is 2, the code is rgvarg[1] and the text rgvarg[0].
  VARIANTARG* rgvarg;  // arguments in reverse order: the last argument first
  // Names the first cNamedArgs entries of rgvarg; the positional arguments follow them. A property
  // assignment has one named argument, DISPID_PROPERTYPUT, for the new value.
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

// Filled by Invoke when it returns DISP_E_EXCEPTION. The caller then owns the three strings and
// frees each with SysFreeString.
typedef struct tagEXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  // When not null, the callee has postponed the texts; call it with this structure before reading
  // them.
  HRESULT (*pfnDeferredFillIn)(struct tagEXCEPINFO*);
  SCODE scode;
} EXCEPINFO;

// A bit set, because some callers cannot tell a method call from reading a property and pass 0x1 |
// 0x2 = 0x3.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)
// The member that returns an enumerator; For Each loops of scripting languages call it on a
// collection.
#define DISPID_NEWENUM (-4)
#define DISPID_ABOUTBOX (-552)

#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800

// Missing optional arguments arrive as VT_ERROR with this code.
#define DISP_E_PARAMNOTFOUND_SCODE ((SCODE)0x80020004)

// One attached sink as IEnumConnections lists it. The receiver releases pUnk; dwCookie is the
// number that Advise returned and Unadvise takes.
typedef struct tagCONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
} CONNECTDATA;

#define CLSCTX_INPROC_SERVER 0x1

// ---------------------------------------------------------------------------------------------
// Runtime functions (C linkage, exported by libbvkplatform.so)
// ---------------------------------------------------------------------------------------------

#ifdef BVK_CPP_INTERFACES
struct IErrorInfo;
// The function declarations below mention these interfaces before they are defined, and pointers
// need no more than the name.
struct ICreateErrorInfo;
struct ITypeInfo;
struct ITypeLib;
#else
typedef struct IErrorInfo IErrorInfo;
typedef struct ICreateErrorInfo ICreateErrorInfo;
typedef struct ITypeInfo ITypeInfo;
typedef struct ITypeLib ITypeLib;
#endif
#ifdef __cplusplus
extern "C" {
#endif

// The identifiers are variables exported by the platform library, not macros, so C code can take
// their address for a REFIID parameter.
BVK_API extern const IID IID_NULL;
BVK_API extern const IID IID_IUnknown;
BVK_API extern const IID IID_IDispatch;
BVK_API extern const IID IID_IEnumVARIANT;
BVK_API extern const IID IID_IClassFactory;
BVK_API extern const IID IID_ISupportErrorInfo;
BVK_API extern const IID IID_IErrorInfo;
BVK_API extern const IID IID_ICreateErrorInfo;
BVK_API extern const IID IID_IConnectionPointContainer;
BVK_API extern const IID IID_IConnectionPoint;
BVK_API extern const IID IID_IEnumConnectionPoints;
BVK_API extern const IID IID_IEnumConnections;
BVK_API extern const IID IID_IProvideClassInfo;
BVK_API extern const IID IID_ITypeInfo;
BVK_API extern const IID IID_ITypeLib;

// Returns nonzero for equal identifiers, the opposite of memcmp. The C++ operators at the end of
// this header rest on it.
BVK_API int IsEqualGUID(REFGUID a, REFGUID b);

// Strings
BVK_API BSTR SysAllocString(const OLECHAR* text);
// The length counts characters, not bytes, and zero characters within it are copied like others.
// SysAllocString instead stops at the first zero.
BVK_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Takes a length in bytes, for binary data carried in a string; read it back with
// SysStringByteLen.
BVK_API BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength);
// Takes the address of the string because the text may move to a new block; copies of the old
// pointer are invalid afterwards.
BVK_API int SysReAllocString(BSTR* target, const OLECHAR* text);
BVK_API int SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
BVK_API void SysFreeString(BSTR text);
// Counts characters: half of what SysStringByteLen returns for ordinary text, such as 3 against 6.
BVK_API UINT SysStringLen(BSTR text);
BVK_API UINT SysStringByteLen(BSTR text);

// Variants
BVK_API void VariantInit(VARIANTARG* v);
// Frees or releases what vt says is owned, then leaves VT_EMPTY. The variant must have been
// initialized, since a random vt would make it free a random pointer.
BVK_API HRESULT VariantClear(VARIANTARG* v);
// Clears dest first, so dest has to be initialized as well. Strings are duplicated and interface
// pointers get a further reference, so both variants need clearing afterwards.
BVK_API HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
// Like VariantCopy, but follows VT_BYREF to the value, so the result no longer depends on the
// caller's storage.
BVK_API HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src);
// dest and src may be the same variant, which converts it in place.
BVK_API HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags,
                                  VARTYPE vt);
BVK_API HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid,
                                    USHORT flags, VARTYPE vt);

// Safe arrays (one dimension)
BVK_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
// Disposes of the elements as well as the memory, and refuses with DISP_E_ARRAYISLOCKED while a
// lock is held.
BVK_API HRESULT SafeArrayDestroy(SAFEARRAY* array);
// Locks the array and returns the address of its first element; that address is good until
// SafeArrayUnaccessData.
BVK_API HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
BVK_API HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
BVK_API HRESULT SafeArrayLock(SAFEARRAY* array);
BVK_API HRESULT SafeArrayUnlock(SAFEARRAY* array);
BVK_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
// Gives the last valid index, not a count: the number of elements is upper - lower + 1. Dimensions
// are numbered from 1.
BVK_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
BVK_API UINT SafeArrayGetDim(SAFEARRAY* array);
BVK_API UINT SafeArrayGetElemsize(SAFEARRAY* array);
BVK_API HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
BVK_API HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
// Stores a copy, so the caller still owns its value. For strings and interface pointers, value is
// the pointer itself; for other types it is the address of the value.
BVK_API HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* index, void* value);
// Returns a copy: a string received here has to be freed, and an interface pointer released.
BVK_API HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* index, void* value);

// Error information (one current error object per thread)
BVK_API HRESULT CreateErrorInfo(ICreateErrorInfo** created);
BVK_API HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Takes the error object away from the thread and passes its reference to the caller. With no
// object set it returns S_FALSE, which SUCCEEDED accepts, so check for S_OK.
BVK_API HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);

// Identifiers and the registry-backed object creation
BVK_API int StringFromGUID2(REFGUID guid, OLECHAR* text, int capacity);
// Expects the braced text form of an identifier and reports CO_E_CLASSSTRING for text it cannot
// read.
BVK_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
BVK_API HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
BVK_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);  // free with SysFreeString
// Combines the steps a host can also take by hand: get the class factory, call its CreateInstance,
// release the factory.
BVK_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                 void** out);
BVK_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid,
                                 void** out);

// Type libraries. A module that describes its objects exports
//   HRESULT DllGetTypeLib(ITypeLib** library);
// LoadTypeLib loads the module at `path` and asks it; LoadRegTypeLib finds the module registered
// for the library identifier and version (TypeLib\{libid}\major.minor\0\linux).
BVK_API HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** library);
// The library returned carries a reference, which the caller releases.
BVK_API HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid,
                               ITypeLib** library);

// Dates: the standard calendar conversion of automation dates
typedef struct tagSYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  // The day of the week stands between month and day, so an initializer list has to follow this
  // order, not year, month, day.
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME;
// Both conversions return nonzero for success and 0 for failure. They are not HRESULTs: SUCCEEDED
// would take the 0 of a failure for success.
BVK_API int SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* date);
BVK_API int VariantTimeToSystemTime(DATE date, SYSTEMTIME* time);

// The value to pass for an optional argument that is left out (VT_ERROR with
// DISP_E_PARAMNOTFOUND), early-bound as well as late-bound.
static inline VARIANT BvkMissingArgument(void) {
  VARIANT v;
  // Has to come before the two assignments, because it resets vt to VT_EMPTY.
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND_SCODE;
  // Returned by value and owning nothing, so the caller need not clear it.
  return v;
}

#ifdef __cplusplus
}  // extern "C"
#endif

// ---------------------------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------------------------

#ifdef BVK_CPP_INTERFACES

struct ITypeComp;  // not provided: ITypeInfo::GetTypeComp answers E_NOTIMPL
struct ITypeLib;

// The base of every interface here. There is no virtual destructor, because it would add entries
// to the function table and shift those that follow; objects end through Release instead.
struct IUnknown {
  // On success the pointer returned carries a reference the caller must release; on failure
  // *object should be null.
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  // The number returned is for diagnostics only. An object whose lifetime is managed elsewhere may
  // return constants.
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

// Adds four entries after the three of IUnknown, so Invoke is the seventh. Early-bound interfaces
// derived from it start at the eighth.
struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  // names[0] is the member; any further names are its parameters, and ids receives one number for
  // each.
  virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                DISPID* ids) = 0;
  // argError receives an index into rgvarg, so it counts from the last argument too.
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* argError) = 0;
};

// Describes one type. The attribute and function descriptions it hands out remain tied to it and
// go back through the Release functions at the end of the interface.
struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(TYPEATTR** attributes) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** description) = 0;
  virtual HRESULT GetVarDesc(UINT index, VARDESC** description) = 0;
  virtual HRESULT GetNames(MEMBERID id, BSTR* names, UINT capacity, UINT* count) = 0;
  // Returns a handle rather than an interface; GetRefTypeInfo of the same object turns it into an
  // ITypeInfo.
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* reference) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* flags) = 0;
  // Shares its name with the IDispatch function but has no identifier or locale parameter; the two
  // are separate entries in different tables.
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
  virtual HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* argError) = 0;
  virtual HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* documentation, DWORD* helpContext,
                                   BSTR* helpFile) = 0;
  virtual HRESULT GetDllEntry(MEMBERID id, INVOKEKIND kind, BSTR* dll, BSTR* name,
                              WORD* ordinal) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE reference, ITypeInfo** info) = 0;
  virtual HRESULT AddressOfMember(MEMBERID id, INVOKEKIND kind, void** address) = 0;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT GetMops(MEMBERID id, BSTR* mops) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** library, UINT* index) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attributes) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* description) = 0;
  virtual void ReleaseVarDesc(VARDESC* description) = 0;
};

// Holds the descriptions of a module, reached by index or by identifier.
struct ITypeLib : IUnknown {
  // Returns the count itself, not an HRESULT, so SUCCEEDED and FAILED do not apply.
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** attributes) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
  virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* documentation, DWORD* helpContext,
                                   BSTR* helpFile) = 0;
  virtual HRESULT IsName(LPOLESTR name, ULONG hash, BVK_BOOL* found) = 0;
  virtual HRESULT FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* ids,
                           USHORT* found) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* attributes) = 0;
};

// The sequence behind DISPID_NEWENUM. Next returns S_FALSE when it delivers fewer items than asked
// for, with the number in fetched, and the caller clears each variant received.
struct IEnumVARIANT : IUnknown {
  virtual HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** copy) = 0;
};

struct IClassFactory : IUnknown {
  // outer is null unless the new object is to become part of another one; a class that does not
  // allow that answers CLASS_E_NOAGGREGATION.
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BVK_BOOL lock) = 0;
};

// The answer is S_OK for yes and S_FALSE for no. Both pass SUCCEEDED, so compare with S_OK.
struct ISupportErrorInfo : IUnknown {
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;
};

// The reading side of an error object. Each string it returns is the caller's to free.
struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;
};

// The writing side of the same object: fill it in, ask it for IErrorInfo through QueryInterface,
// and hand that to SetErrorInfo.
struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD helpContext) = 0;
};

struct IConnectionPoint;
struct IEnumConnectionPoints;
struct IEnumConnections;

// How a host finds the event source: ask the component for this interface, then ask for the point
// of the wanted event interface.
struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;
};

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // Attaches a sink until Unadvise is called with the cookie stored here. Keep the cookie, as it
  // is the only key for detaching.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;
};

// Each pointer delivered by Next carries a reference that the caller releases.
struct IEnumConnectionPoints : IUnknown {
  virtual HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** copy) = 0;
};

struct IEnumConnections : IUnknown {
  virtual HRESULT Next(ULONG count, CONNECTDATA* connections, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** copy) = 0;
};

#else  // C declarations of the interfaces above

// C needs these typedefs to use the names without struct; C++ does so by itself.
typedef struct ITypeComp ITypeComp;
typedef struct IEnumVARIANT IEnumVARIANT;
typedef struct IClassFactory IClassFactory;
typedef struct ISupportErrorInfo ISupportErrorInfo;
typedef struct IConnectionPointContainer IConnectionPointContainer;
typedef struct IConnectionPoint IConnectionPoint;
typedef struct IEnumConnectionPoints IEnumConnectionPoints;
typedef struct IEnumConnections IEnumConnections;

// BEGIN C INTERFACES
// clang-format off
typedef struct IUnknownVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(IUnknown* This, REFIID iid, void** object);
  // Every entry takes the object as an explicit first parameter, which C++ passes unseen as this.
  ULONG (*AddRef)(IUnknown* This);
  ULONG (*Release)(IUnknown* This);
} IUnknownVtbl;
// Mirrors the start of a C++ object with virtual functions, where the pointer to the table comes
// first. The table is const, since all objects of a class may share it.
struct IUnknown {
  const struct IUnknownVtbl* lpVtbl;
};
// The call macros use This twice, once to find the table and once as the argument. Pass a plain
// variable: an expression with side effects would run twice.
#define IUnknown_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define IUnknown_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IUnknown_Release(This) ((This)->lpVtbl->Release(This))

// C has no inheritance, so the table repeats the IUnknown entries with its own This type. Order
// and number must match the C++ class exactly, or calls would land in the wrong function.
typedef struct IDispatchVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(IDispatch* This, REFIID iid, void** object);
  ULONG (*AddRef)(IDispatch* This);
  ULONG (*Release)(IDispatch* This);
  // IDispatch
  HRESULT (*GetTypeInfoCount)(IDispatch* This, UINT* count);
  HRESULT (*GetTypeInfo)(IDispatch* This, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT (*GetIDsOfNames)(IDispatch* This, REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  HRESULT (*Invoke)(IDispatch* This, DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError);
} IDispatchVtbl;
struct IDispatch {
  const struct IDispatchVtbl* lpVtbl;
};
#define IDispatch_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define IDispatch_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IDispatch_Release(This) ((This)->lpVtbl->Release(This))
#define IDispatch_GetTypeInfoCount(This, count) ((This)->lpVtbl->GetTypeInfoCount(This, count))
#define IDispatch_GetTypeInfo(This, index, lcid, info) ((This)->lpVtbl->GetTypeInfo(This, index, lcid, info))
#define IDispatch_GetIDsOfNames(This, iid, names, count, lcid, ids) ((This)->lpVtbl->GetIDsOfNames(This, iid, names, count, lcid, ids))
#define IDispatch_Invoke(This, id, iid, lcid, flags, params, result, exception, argError) ((This)->lpVtbl->Invoke(This, id, iid, lcid, flags, params, result, exception, argError))

// Has 22 entries, 3 from IUnknown and 19 of its own; a function added to or moved in the C++ class
// has to be changed at the same position here.
typedef struct ITypeInfoVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(ITypeInfo* This, REFIID iid, void** object);
  ULONG (*AddRef)(ITypeInfo* This);
  ULONG (*Release)(ITypeInfo* This);
  // ITypeInfo
  HRESULT (*GetTypeAttr)(ITypeInfo* This, TYPEATTR** attributes);
  HRESULT (*GetTypeComp)(ITypeInfo* This, ITypeComp** comp);
  HRESULT (*GetFuncDesc)(ITypeInfo* This, UINT index, FUNCDESC** description);
  HRESULT (*GetVarDesc)(ITypeInfo* This, UINT index, VARDESC** description);
  HRESULT (*GetNames)(ITypeInfo* This, MEMBERID id, BSTR* names, UINT capacity, UINT* count);
  HRESULT (*GetRefTypeOfImplType)(ITypeInfo* This, UINT index, HREFTYPE* reference);
  HRESULT (*GetImplTypeFlags)(ITypeInfo* This, UINT index, INT* flags);
  HRESULT (*GetIDsOfNames)(ITypeInfo* This, LPOLESTR* names, UINT count, MEMBERID* ids);
  HRESULT (*Invoke)(ITypeInfo* This, void* instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError);
  HRESULT (*GetDocumentation)(ITypeInfo* This, MEMBERID id, BSTR* name, BSTR* documentation, DWORD* helpContext, BSTR* helpFile);
  HRESULT (*GetDllEntry)(ITypeInfo* This, MEMBERID id, INVOKEKIND kind, BSTR* dll, BSTR* name, WORD* ordinal);
  HRESULT (*GetRefTypeInfo)(ITypeInfo* This, HREFTYPE reference, ITypeInfo** info);
  HRESULT (*AddressOfMember)(ITypeInfo* This, MEMBERID id, INVOKEKIND kind, void** address);
  HRESULT (*CreateInstance)(ITypeInfo* This, IUnknown* outer, REFIID iid, void** object);
  HRESULT (*GetMops)(ITypeInfo* This, MEMBERID id, BSTR* mops);
  HRESULT (*GetContainingTypeLib)(ITypeInfo* This, ITypeLib** library, UINT* index);
  // The three release entries return nothing, so there is no status to check after giving a
  // description back.
  void (*ReleaseTypeAttr)(ITypeInfo* This, TYPEATTR* attributes);
  void (*ReleaseFuncDesc)(ITypeInfo* This, FUNCDESC* description);
  void (*ReleaseVarDesc)(ITypeInfo* This, VARDESC* description);
} ITypeInfoVtbl;
struct ITypeInfo {
  const struct ITypeInfoVtbl* lpVtbl;
};
#define ITypeInfo_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define ITypeInfo_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define ITypeInfo_Release(This) ((This)->lpVtbl->Release(This))
#define ITypeInfo_GetTypeAttr(This, attributes) ((This)->lpVtbl->GetTypeAttr(This, attributes))
#define ITypeInfo_GetTypeComp(This, comp) ((This)->lpVtbl->GetTypeComp(This, comp))
#define ITypeInfo_GetFuncDesc(This, index, description) ((This)->lpVtbl->GetFuncDesc(This, index, description))
#define ITypeInfo_GetVarDesc(This, index, description) ((This)->lpVtbl->GetVarDesc(This, index, description))
#define ITypeInfo_GetNames(This, id, names, capacity, count) ((This)->lpVtbl->GetNames(This, id, names, capacity, count))
#define ITypeInfo_GetRefTypeOfImplType(This, index, reference) ((This)->lpVtbl->GetRefTypeOfImplType(This, index, reference))
#define ITypeInfo_GetImplTypeFlags(This, index, flags) ((This)->lpVtbl->GetImplTypeFlags(This, index, flags))
#define ITypeInfo_GetIDsOfNames(This, names, count, ids) ((This)->lpVtbl->GetIDsOfNames(This, names, count, ids))
#define ITypeInfo_Invoke(This, instance, id, flags, params, result, exception, argError) ((This)->lpVtbl->Invoke(This, instance, id, flags, params, result, exception, argError))
#define ITypeInfo_GetDocumentation(This, id, name, documentation, helpContext, helpFile) ((This)->lpVtbl->GetDocumentation(This, id, name, documentation, helpContext, helpFile))
#define ITypeInfo_GetDllEntry(This, id, kind, dll, name, ordinal) ((This)->lpVtbl->GetDllEntry(This, id, kind, dll, name, ordinal))
#define ITypeInfo_GetRefTypeInfo(This, reference, info) ((This)->lpVtbl->GetRefTypeInfo(This, reference, info))
#define ITypeInfo_AddressOfMember(This, id, kind, address) ((This)->lpVtbl->AddressOfMember(This, id, kind, address))
#define ITypeInfo_CreateInstance(This, outer, iid, object) ((This)->lpVtbl->CreateInstance(This, outer, iid, object))
#define ITypeInfo_GetMops(This, id, mops) ((This)->lpVtbl->GetMops(This, id, mops))
#define ITypeInfo_GetContainingTypeLib(This, library, index) ((This)->lpVtbl->GetContainingTypeLib(This, library, index))
#define ITypeInfo_ReleaseTypeAttr(This, attributes) ((This)->lpVtbl->ReleaseTypeAttr(This, attributes))
#define ITypeInfo_ReleaseFuncDesc(This, description) ((This)->lpVtbl->ReleaseFuncDesc(This, description))
#define ITypeInfo_ReleaseVarDesc(This, description) ((This)->lpVtbl->ReleaseVarDesc(This, description))

// Here too GetTypeInfoCount returns the count directly, as in the C++ class.
typedef struct ITypeLibVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(ITypeLib* This, REFIID iid, void** object);
  ULONG (*AddRef)(ITypeLib* This);
  ULONG (*Release)(ITypeLib* This);
  // ITypeLib
  UINT (*GetTypeInfoCount)(ITypeLib* This);
  HRESULT (*GetTypeInfo)(ITypeLib* This, UINT index, ITypeInfo** info);
  HRESULT (*GetTypeInfoType)(ITypeLib* This, UINT index, TYPEKIND* kind);
  HRESULT (*GetTypeInfoOfGuid)(ITypeLib* This, REFGUID guid, ITypeInfo** info);
  HRESULT (*GetLibAttr)(ITypeLib* This, TLIBATTR** attributes);
  HRESULT (*GetTypeComp)(ITypeLib* This, ITypeComp** comp);
  HRESULT (*GetDocumentation)(ITypeLib* This, INT index, BSTR* name, BSTR* documentation, DWORD* helpContext, BSTR* helpFile);
  HRESULT (*IsName)(ITypeLib* This, LPOLESTR name, ULONG hash, BVK_BOOL* found);
  HRESULT (*FindName)(ITypeLib* This, LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* ids, USHORT* found);
  void (*ReleaseTLibAttr)(ITypeLib* This, TLIBATTR* attributes);
} ITypeLibVtbl;
struct ITypeLib {
  const struct ITypeLibVtbl* lpVtbl;
};
#define ITypeLib_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define ITypeLib_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define ITypeLib_Release(This) ((This)->lpVtbl->Release(This))
#define ITypeLib_GetTypeInfoCount(This) ((This)->lpVtbl->GetTypeInfoCount(This))
#define ITypeLib_GetTypeInfo(This, index, info) ((This)->lpVtbl->GetTypeInfo(This, index, info))
#define ITypeLib_GetTypeInfoType(This, index, kind) ((This)->lpVtbl->GetTypeInfoType(This, index, kind))
#define ITypeLib_GetTypeInfoOfGuid(This, guid, info) ((This)->lpVtbl->GetTypeInfoOfGuid(This, guid, info))
#define ITypeLib_GetLibAttr(This, attributes) ((This)->lpVtbl->GetLibAttr(This, attributes))
#define ITypeLib_GetTypeComp(This, comp) ((This)->lpVtbl->GetTypeComp(This, comp))
#define ITypeLib_GetDocumentation(This, index, name, documentation, helpContext, helpFile) ((This)->lpVtbl->GetDocumentation(This, index, name, documentation, helpContext, helpFile))
#define ITypeLib_IsName(This, name, hash, found) ((This)->lpVtbl->IsName(This, name, hash, found))
#define ITypeLib_FindName(This, name, hash, infos, ids, found) ((This)->lpVtbl->FindName(This, name, hash, infos, ids, found))
#define ITypeLib_ReleaseTLibAttr(This, attributes) ((This)->lpVtbl->ReleaseTLibAttr(This, attributes))

// Shares the order Next, Skip, Reset, Clone with the two connection enumerators further down; only
// the item types differ.
typedef struct IEnumVARIANTVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(IEnumVARIANT* This, REFIID iid, void** object);
  ULONG (*AddRef)(IEnumVARIANT* This);
  ULONG (*Release)(IEnumVARIANT* This);
  // IEnumVARIANT
  HRESULT (*Next)(IEnumVARIANT* This, ULONG count, VARIANT* items, ULONG* fetched);
  HRESULT (*Skip)(IEnumVARIANT* This, ULONG count);
  HRESULT (*Reset)(IEnumVARIANT* This);
  HRESULT (*Clone)(IEnumVARIANT* This, IEnumVARIANT** copy);
} IEnumVARIANTVtbl;
struct IEnumVARIANT {
  const struct IEnumVARIANTVtbl* lpVtbl;
};
#define IEnumVARIANT_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define IEnumVARIANT_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IEnumVARIANT_Release(This) ((This)->lpVtbl->Release(This))
#define IEnumVARIANT_Next(This, count, items, fetched) ((This)->lpVtbl->Next(This, count, items, fetched))
#define IEnumVARIANT_Skip(This, count) ((This)->lpVtbl->Skip(This, count))
#define IEnumVARIANT_Reset(This) ((This)->lpVtbl->Reset(This))
#define IEnumVARIANT_Clone(This, copy) ((This)->lpVtbl->Clone(This, copy))

// An object that C code implements itself fills such a table with functions and points lpVtbl at
// it.
typedef struct IClassFactoryVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(IClassFactory* This, REFIID iid, void** object);
  ULONG (*AddRef)(IClassFactory* This);
  ULONG (*Release)(IClassFactory* This);
  // IClassFactory
  HRESULT (*CreateInstance)(IClassFactory* This, IUnknown* outer, REFIID iid, void** object);
  HRESULT (*LockServer)(IClassFactory* This, BVK_BOOL lock);
} IClassFactoryVtbl;
struct IClassFactory {
  const struct IClassFactoryVtbl* lpVtbl;
};
#define IClassFactory_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define IClassFactory_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IClassFactory_Release(This) ((This)->lpVtbl->Release(This))
#define IClassFactory_CreateInstance(This, outer, iid, object) ((This)->lpVtbl->CreateInstance(This, outer, iid, object))
#define IClassFactory_LockServer(This, lock) ((This)->lpVtbl->LockServer(This, lock))

typedef struct ISupportErrorInfoVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(ISupportErrorInfo* This, REFIID iid, void** object);
  ULONG (*AddRef)(ISupportErrorInfo* This);
  ULONG (*Release)(ISupportErrorInfo* This);
  // ISupportErrorInfo
  HRESULT (*InterfaceSupportsErrorInfo)(ISupportErrorInfo* This, REFIID iid);
} ISupportErrorInfoVtbl;
struct ISupportErrorInfo {
  const struct ISupportErrorInfoVtbl* lpVtbl;
};
#define ISupportErrorInfo_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define ISupportErrorInfo_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define ISupportErrorInfo_Release(This) ((This)->lpVtbl->Release(This))
#define ISupportErrorInfo_InterfaceSupportsErrorInfo(This, iid) ((This)->lpVtbl->InterfaceSupportsErrorInfo(This, iid))

typedef struct IErrorInfoVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(IErrorInfo* This, REFIID iid, void** object);
  ULONG (*AddRef)(IErrorInfo* This);
  ULONG (*Release)(IErrorInfo* This);
  // IErrorInfo
  HRESULT (*GetGUID)(IErrorInfo* This, GUID* guid);
  HRESULT (*GetSource)(IErrorInfo* This, BSTR* source);
  HRESULT (*GetDescription)(IErrorInfo* This, BSTR* description);
  HRESULT (*GetHelpFile)(IErrorInfo* This, BSTR* helpFile);
  HRESULT (*GetHelpContext)(IErrorInfo* This, DWORD* helpContext);
} IErrorInfoVtbl;
struct IErrorInfo {
  const struct IErrorInfoVtbl* lpVtbl;
};
#define IErrorInfo_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define IErrorInfo_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IErrorInfo_Release(This) ((This)->lpVtbl->Release(This))
#define IErrorInfo_GetGUID(This, guid) ((This)->lpVtbl->GetGUID(This, guid))
#define IErrorInfo_GetSource(This, source) ((This)->lpVtbl->GetSource(This, source))
#define IErrorInfo_GetDescription(This, description) ((This)->lpVtbl->GetDescription(This, description))
#define IErrorInfo_GetHelpFile(This, helpFile) ((This)->lpVtbl->GetHelpFile(This, helpFile))
#define IErrorInfo_GetHelpContext(This, helpContext) ((This)->lpVtbl->GetHelpContext(This, helpContext))

// A separate table from that of IErrorInfo: a pointer to one must not be cast to the other, but
// obtained through QueryInterface.
typedef struct ICreateErrorInfoVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(ICreateErrorInfo* This, REFIID iid, void** object);
  ULONG (*AddRef)(ICreateErrorInfo* This);
  ULONG (*Release)(ICreateErrorInfo* This);
  // ICreateErrorInfo
  HRESULT (*SetGUID)(ICreateErrorInfo* This, REFGUID guid);
  HRESULT (*SetSource)(ICreateErrorInfo* This, LPOLESTR source);
  HRESULT (*SetDescription)(ICreateErrorInfo* This, LPOLESTR description);
  HRESULT (*SetHelpFile)(ICreateErrorInfo* This, LPOLESTR helpFile);
  HRESULT (*SetHelpContext)(ICreateErrorInfo* This, DWORD helpContext);
} ICreateErrorInfoVtbl;
struct ICreateErrorInfo {
  const struct ICreateErrorInfoVtbl* lpVtbl;
};
#define ICreateErrorInfo_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define ICreateErrorInfo_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define ICreateErrorInfo_Release(This) ((This)->lpVtbl->Release(This))
#define ICreateErrorInfo_SetGUID(This, guid) ((This)->lpVtbl->SetGUID(This, guid))
#define ICreateErrorInfo_SetSource(This, source) ((This)->lpVtbl->SetSource(This, source))
#define ICreateErrorInfo_SetDescription(This, description) ((This)->lpVtbl->SetDescription(This, description))
#define ICreateErrorInfo_SetHelpFile(This, helpFile) ((This)->lpVtbl->SetHelpFile(This, helpFile))
#define ICreateErrorInfo_SetHelpContext(This, helpContext) ((This)->lpVtbl->SetHelpContext(This, helpContext))

typedef struct IConnectionPointContainerVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(IConnectionPointContainer* This, REFIID iid, void** object);
  ULONG (*AddRef)(IConnectionPointContainer* This);
  ULONG (*Release)(IConnectionPointContainer* This);
  // IConnectionPointContainer
  HRESULT (*EnumConnectionPoints)(IConnectionPointContainer* This, IEnumConnectionPoints** points);
  HRESULT (*FindConnectionPoint)(IConnectionPointContainer* This, REFIID iid, IConnectionPoint** point);
} IConnectionPointContainerVtbl;
struct IConnectionPointContainer {
  const struct IConnectionPointContainerVtbl* lpVtbl;
};
#define IConnectionPointContainer_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define IConnectionPointContainer_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IConnectionPointContainer_Release(This) ((This)->lpVtbl->Release(This))
#define IConnectionPointContainer_EnumConnectionPoints(This, points) ((This)->lpVtbl->EnumConnectionPoints(This, points))
#define IConnectionPointContainer_FindConnectionPoint(This, iid, point) ((This)->lpVtbl->FindConnectionPoint(This, iid, point))

// Advise takes the sink as IUnknown*, so a C host casts its own structure, whose first member must
// be the table pointer.
typedef struct IConnectionPointVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(IConnectionPoint* This, REFIID iid, void** object);
  ULONG (*AddRef)(IConnectionPoint* This);
  ULONG (*Release)(IConnectionPoint* This);
  // IConnectionPoint
  HRESULT (*GetConnectionInterface)(IConnectionPoint* This, IID* iid);
  HRESULT (*GetConnectionPointContainer)(IConnectionPoint* This, IConnectionPointContainer** container);
  HRESULT (*Advise)(IConnectionPoint* This, IUnknown* sink, DWORD* cookie);
  HRESULT (*Unadvise)(IConnectionPoint* This, DWORD cookie);
  HRESULT (*EnumConnections)(IConnectionPoint* This, IEnumConnections** connections);
} IConnectionPointVtbl;
struct IConnectionPoint {
  const struct IConnectionPointVtbl* lpVtbl;
};
#define IConnectionPoint_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define IConnectionPoint_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IConnectionPoint_Release(This) ((This)->lpVtbl->Release(This))
#define IConnectionPoint_GetConnectionInterface(This, iid) ((This)->lpVtbl->GetConnectionInterface(This, iid))
#define IConnectionPoint_GetConnectionPointContainer(This, container) ((This)->lpVtbl->GetConnectionPointContainer(This, container))
#define IConnectionPoint_Advise(This, sink, cookie) ((This)->lpVtbl->Advise(This, sink, cookie))
#define IConnectionPoint_Unadvise(This, cookie) ((This)->lpVtbl->Unadvise(This, cookie))
#define IConnectionPoint_EnumConnections(This, connections) ((This)->lpVtbl->EnumConnections(This, connections))

typedef struct IEnumConnectionPointsVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(IEnumConnectionPoints* This, REFIID iid, void** object);
  ULONG (*AddRef)(IEnumConnectionPoints* This);
  ULONG (*Release)(IEnumConnectionPoints* This);
  // IEnumConnectionPoints
  HRESULT (*Next)(IEnumConnectionPoints* This, ULONG count, IConnectionPoint** points, ULONG* fetched);
  HRESULT (*Skip)(IEnumConnectionPoints* This, ULONG count);
  HRESULT (*Reset)(IEnumConnectionPoints* This);
  HRESULT (*Clone)(IEnumConnectionPoints* This, IEnumConnectionPoints** copy);
} IEnumConnectionPointsVtbl;
struct IEnumConnectionPoints {
  const struct IEnumConnectionPointsVtbl* lpVtbl;
};
#define IEnumConnectionPoints_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define IEnumConnectionPoints_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IEnumConnectionPoints_Release(This) ((This)->lpVtbl->Release(This))
#define IEnumConnectionPoints_Next(This, count, points, fetched) ((This)->lpVtbl->Next(This, count, points, fetched))
#define IEnumConnectionPoints_Skip(This, count) ((This)->lpVtbl->Skip(This, count))
#define IEnumConnectionPoints_Reset(This) ((This)->lpVtbl->Reset(This))
#define IEnumConnectionPoints_Clone(This, copy) ((This)->lpVtbl->Clone(This, copy))

typedef struct IEnumConnectionsVtbl {
  // IUnknown
  HRESULT (*QueryInterface)(IEnumConnections* This, REFIID iid, void** object);
  ULONG (*AddRef)(IEnumConnections* This);
  ULONG (*Release)(IEnumConnections* This);
  // IEnumConnections
  HRESULT (*Next)(IEnumConnections* This, ULONG count, CONNECTDATA* connections, ULONG* fetched);
  HRESULT (*Skip)(IEnumConnections* This, ULONG count);
  HRESULT (*Reset)(IEnumConnections* This);
  HRESULT (*Clone)(IEnumConnections* This, IEnumConnections** copy);
} IEnumConnectionsVtbl;
struct IEnumConnections {
  const struct IEnumConnectionsVtbl* lpVtbl;
};
#define IEnumConnections_QueryInterface(This, iid, object) ((This)->lpVtbl->QueryInterface(This, iid, object))
#define IEnumConnections_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IEnumConnections_Release(This) ((This)->lpVtbl->Release(This))
#define IEnumConnections_Next(This, count, connections, fetched) ((This)->lpVtbl->Next(This, count, connections, fetched))
#define IEnumConnections_Skip(This, count) ((This)->lpVtbl->Skip(This, count))
#define IEnumConnections_Reset(This) ((This)->lpVtbl->Reset(This))
#define IEnumConnections_Clone(This, copy) ((This)->lpVtbl->Clone(This, copy))
// clang-format on
// END C INTERFACES

#endif  // BVK_CPP_INTERFACES

#ifdef __cplusplus
// Lets QueryInterface implementations write iid == IID_IUnknown. Both operators stand outside
// extern "C", because overloaded operators with the same name need C++ linkage.
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b) != 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return IsEqualGUID(a, b) == 0; }
#endif
