// The late-binding engine against a small interface of its own: names, argument placing and
// conversion, optional arguments, counts, mismatches and the exception form of failures.
#include "component/dispatch_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/host_variant.h"
#include "tests/support/stub_dispatch.h"

namespace {

using bvk::dispatch::Get;
using bvk::dispatch::Member;
using bvk::dispatch::Method;
using bvk::dispatch::Optional;
using bvk::dispatch::Put;
using bvk::dispatch::PutRef;
using bvk::dispatch::Required;
using bvk::host::Bool;
using bvk::host::ByRef;
using bvk::host::Call;
using bvk::host::I2;
using bvk::host::I4;
using bvk::host::Missing;
using bvk::host::Str;
using bvk::host::Text;

// Interface id of the test's own. It goes to StubDispatch in the constructor and into the table's
// putref row for Peer, so both must keep naming the same id for a Gadget to be accepted as a Peer
// argument.
const IID IID_Gadget = {
    0x1F0E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};

// The code 30039 is 0x7557, so the status is 0x800A7557. Refuse returns it, and the exception
// tests look for the same number in scode or as the plain result.
constexpr HRESULT kComponentFailure = BVK_HR(0x800A0000 | 30039);

// What the engine drives: records what each member received.
class Gadget final : public bvk::test::StubDispatch {
 public:
  Gadget() : StubDispatch(IID_Gadget) {}
  // The tests hand the table and the object to the engine's free functions, so the object's own
  // late-binding entry points take no part. E_NOTIMPL would make a call that went through them by
  // mistake show up as a failure.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  HRESULT get_Level(LONG* value) {
    *value = level;
    return S_OK;
  }
  HRESULT put_Level(LONG value) {
    level = value;
    return S_OK;
  }
  HRESULT get_Enabled(VARIANT_BOOL* value) {
    *value = enabled;
    return S_OK;
  }
  // Stores the flag exactly as it arrives. That lets a test see whether the engine turned a
  // nonzero number into VARIANT_TRUE, which is -1, or passed the number through.
  HRESULT put_Enabled(VARIANT_BOOL value) {
    enabled = value;
    return S_OK;
  }
  // Builds a text with a single digit, so it suits indexes 0 to 9: index 7 gives '0' + 7, hence
  // "label 7". The string is newly allocated and belongs to the caller, which is why a read with
  // nowhere to put the result is a case worth testing.
  HRESULT get_Label(SHORT index, BSTR* value) {
    std::u16string text = u"label " + std::u16string(1, char16_t(u'0' + index));
    *value = SysAllocString(text.c_str());
    return S_OK;
  }
  // An interface handed out carries a reference for the receiver. Without the AddRef, clearing the
  // result variant would release a reference nobody took, and the count checked in the interface
  // test would drop below 1. A null peer is returned as it is.
  HRESULT get_Peer(Gadget** value) {
    *value = peer;
    if (peer != nullptr) peer->AddRef();
    return S_OK;
  }
  // Takes no reference, so the argument's count after the call shows what the engine itself still
  // holds. The pointer is only borrowed, and the interface test sets it back to null before it
  // ends.
  HRESULT putref_Peer(Gadget* value) {
    peer = value;  // the test keeps it alive
    return S_OK;
  }
  // text required, number required, extra optional variant, fallback optional (-7), flag
  // optional (False)
  HRESULT Record(BSTR text, LONG number, VARIANT extra, LONG fallback, VARIANT_BOOL flag) {
    ++calls;
    seenText = Text(text);
    seenNumber = number;
    VariantClear(&seenExtra);
    VariantCopy(&seenExtra, &extra);
    seenFallback = fallback;
    seenFlag = flag;
    return S_OK;
  }
  // Receives its argument as an unconverted variant and does the conversion itself, which shows
  // that a parameter without a declared type is passed through as given. Text "21" becomes 21 here
  // and the result is the number 42. Input that cannot become a number gives E_INVALIDARG.
  HRESULT Twice(VARIANT value, VARIANT* result) {
    LONG n = 0;
    VARIANT converted;
    VariantInit(&converted);
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_I4))) return E_INVALIDARG;
    // A VT_I4 variant owns no memory, so converted needs no VariantClear after this.
    n = converted.lVal;
    result->vt = VT_I4;
    result->lVal = 2 * n;
    return S_OK;
  }
  HRESULT get_When(DATE* value) {
    *value = 45000.5;
    return S_OK;
  }
  // Fails as the component does: error information with source and description.
  HRESULT Refuse(VARIANT_BOOL withInformation) {
    ++calls;
    if (!withInformation) return E_ACCESSDENIED;
    ICreateErrorInfo* created = nullptr;
    EXPECT_EQ(S_OK, CreateErrorInfo(&created));
    std::u16string source = u"Gadget.Source";
    std::u16string description = u"Compression level should be between 0 and 9.";
    created->SetSource(source.data());
    created->SetDescription(description.data());
    // The error object is filled in through ICreateErrorInfo, but SetErrorInfo takes an
    // IErrorInfo, so the second interface has to be asked for.
    IErrorInfo* info = nullptr;
    created->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    // The thread keeps a reference of its own, so both local references are released below and the
    // object lives until someone takes it with GetErrorInfo or another call replaces it.
    SetErrorInfo(0, info);
    info->Release();
    created->Release();
    return kComponentFailure;
  }

  // seenExtra can still own a string that Record copied into it, for example the "x" of the case
  // that gives all arguments.
  ~Gadget() { VariantClear(&seenExtra); }

  LONG level = 3;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  Gadget* peer = nullptr;
  // Raised by Record and Refuse. The test of refused calls compares it before and after each call
  // to see that Record was not entered.
  int calls = 0;
  std::string seenText;
  LONG seenNumber = 0;
  // Zero initialisation makes this VT_EMPTY, which the first VariantClear in Record and the one in
  // the destructor depend on.
  VARIANT seenExtra{};
  LONG seenFallback = 0;
  VARIANT_BOOL seenFlag = 0;
};

// A property has one number for reading and writing, so Level, Enabled and Peer each have two rows
// in the table under the same value. The flags of the call decide between them. Parameter numbers
// are separate: they count positions from 0 within a member.
enum GadgetDispid : DISPID {
  kLevel = 1,
  kEnabled = 2,
  kLabel = 3,
  kPeer = 4,
  kRecord = 5,
  kTwice = 6,
  kWhen = 7,
  kRefuse = 8
};

// Each row ties a name and a number to a member function and repeats its signature as variant
// types, in parameter order. For Record the positions are Text 0, Number 1, Extra 2, Fallback 3
// and Flag 4. A change to a Gadget signature needs the same change here, or the CheckTable test
// fails.
constexpr Member kGadgetMembers[] = {
    Get<&Gadget::get_Level>(u"Level", kLevel, VT_I4),
    Put<&Gadget::put_Level>(u"Level", kLevel, VT_I4),
    Get<&Gadget::get_Enabled>(u"Enabled", kEnabled, VT_BOOL),
    Put<&Gadget::put_Enabled>(u"Enabled", kEnabled, VT_BOOL),
    Get<&Gadget::get_Label>(u"Label", kLabel, VT_BSTR, {Required(u"Index", VT_I2)}),
    Get<&Gadget::get_Peer>(u"Peer", kPeer, VT_DISPATCH),
    PutRef<&Gadget::putref_Peer>(u"Peer", kPeer, VT_DISPATCH, IID_Gadget),
    Method<&Gadget::Record>(
        u"Record", kRecord,
        {Required(u"Text", VT_BSTR), Required(u"Number", VT_I4), Optional(u"Extra"),
         Optional(u"Fallback", VT_I4, -7), Optional(u"Flag", VT_BOOL, 0)}),
    Method<&Gadget::Twice>(u"Twice", kTwice, {Required(u"Value")}, VT_VARIANT),
    Get<&Gadget::get_When>(u"When", kWhen, VT_DATE),
    Method<&Gadget::Refuse>(u"Refuse", kRefuse, {Required(u"WithInformation", VT_BOOL)}),
};

// GoogleTest builds a new fixture for each test, so every test starts with a fresh Gadget: level
// 3, not enabled, no peer and no calls counted.
class DispatchTable : public ::testing::Test {
 protected:
  HRESULT Invoke(DISPID id, WORD flags, Call& call, VARIANT* result = nullptr,
                 EXCEPINFO* exception = nullptr) {
    // A value that no case expects from the engine. It separates "left untouched" from 0, which is
    // a real argument index.
    argError = 12345;
    return bvk::dispatch::Invoke(kGadgetMembers, &gadget, id, flags, call.Params(), result,
                                 exception, &argError);
  }
  // Takes the names by value because the engine wants writable string pointers. They point into
  // this copy, which lives until the call has returned.
  HRESULT Names(std::vector<std::u16string> names, std::vector<DISPID>& ids) {
    std::vector<LPOLESTR> pointers;
    for (std::u16string& n : names) pointers.push_back(n.data());
    // Filled with 999 so that a slot the engine forgot to write would not pass for a valid number
    // or for DISPID_UNKNOWN.
    ids.assign(names.size(), 999);
    return bvk::dispatch::GetIDsOfNames(kGadgetMembers, pointers.data(),
                                        static_cast<UINT>(pointers.size()), ids.data());
  }

  Gadget gadget;
  UINT argError = 0;
};

// The first name is the member and the rest are its parameters, which resolve to positions:
// record, FLAG, text gives 5, 4, 0. An unknown parameter fails the call but leaves the other
// results filled in. With an unknown member, the parameter names come back unknown as well, even
// "Text", which Record does have.
TEST_F(DispatchTable, NamesResolveWithoutRegardToCase) {
  struct Case {
    std::vector<std::u16string> names;
    HRESULT expected;
    std::vector<DISPID> ids;
  } cases[] = {
      {{u"Level"}, S_OK, {kLevel}},
      {{u"LEVEL"}, S_OK, {kLevel}},
      {{u"record", u"FLAG", u"text"}, S_OK, {kRecord, 4, 0}},
      {{u"Label", u"index"}, S_OK, {kLabel, 0}},
      {{u"Record", u"Colour", u"Number"}, DISP_E_UNKNOWNNAME, {kRecord, DISPID_UNKNOWN, 1}},
      {{u"Levels"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{u"Nothing", u"Text"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN, DISPID_UNKNOWN}},
      {{u""}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
  };
  for (Case& c : cases) {
    std::vector<DISPID> ids;
    EXPECT_EQ(c.expected, Names(c.names, ids)) << Text(c.names[0]);
    EXPECT_EQ(c.ids, ids) << Text(c.names[0]);
  }
}

TEST_F(DispatchTable, PropertiesReadAndWriteInTheirDeclaredTypes) {
  // Reused for several reads without clearing in between, because numbers, flags and dates own no
  // memory. The label's string does, so it is cleared right after its check.
  VARIANT result;
  Call none;
  // Hosts read properties with DISPATCH_METHOD | DISPATCH_PROPERTYGET.
  ASSERT_EQ(S_OK, Invoke(kLevel, DISPATCH_METHOD | DISPATCH_PROPERTYGET, none, &result));
  EXPECT_EQ(VT_I4, result.vt);
  EXPECT_EQ(3, result.lVal);

  Call put;
  put.Arg(Str(u"41")).NamedPut();
  ASSERT_EQ(S_OK, Invoke(kLevel, DISPATCH_PROPERTYPUT, put));
  EXPECT_EQ(41, gadget.level);

  // The same kind of write with the value as an ordinary positional argument instead of a named
  // one. Both forms have to reach put_Level, here with a 16-bit number widened to a LONG.
  Call putPositional;
  putPositional.Arg(I2(-2));
  ASSERT_EQ(S_OK, Invoke(kLevel, DISPATCH_PROPERTYPUT, putPositional));
  EXPECT_EQ(-2, gadget.level);

  Call putBool;
  putBool.Arg(I4(5)).NamedPut();
  ASSERT_EQ(S_OK, Invoke(kEnabled, DISPATCH_PROPERTYPUT, putBool));
  EXPECT_EQ(VARIANT_TRUE, gadget.enabled);  // any nonzero value is True
  ASSERT_EQ(S_OK, Invoke(kEnabled, DISPATCH_PROPERTYGET, none, &result));
  EXPECT_EQ(VT_BOOL, result.vt);
  EXPECT_EQ(VARIANT_TRUE, result.boolVal);

  ASSERT_EQ(S_OK, Invoke(kWhen, DISPATCH_PROPERTYGET, none, &result));
  EXPECT_EQ(VT_DATE, result.vt);
  EXPECT_DOUBLE_EQ(45000.5, result.date);

  Call label;
  // The index is declared as a 16-bit number, so the text "7" has to be converted to 7 before
  // get_Label runs.
  label.Arg(Str(u"7"));
  ASSERT_EQ(S_OK, Invoke(kLabel, DISPATCH_PROPERTYGET, label, &result));
  EXPECT_EQ(VT_BSTR, result.vt);
  EXPECT_EQ("label 7", Text(result.bstrVal));
  VariantClear(&result);

  // A read without a place for the result still succeeds and leaks nothing.
  ASSERT_EQ(S_OK, Invoke(kLabel, DISPATCH_PROPERTYGET, label, nullptr));
}

TEST_F(DispatchTable, ArgumentsArriveConvertedAndOptionalOnesFilledIn) {
  LONG byReference = 77;
  // Expected results as Record saw them. An extraType of VT_ERROR stands for an Extra that was
  // left out, and -7 is the default that the table gives Fallback. In the case with all arguments,
  // I4(1) has to arrive as VARIANT_TRUE, not as 1.
  struct Case {
    const char* what;
    std::vector<VARIANT> args;  // natural order
    std::string text;
    LONG number;
    VARTYPE extraType;
    LONG fallback;
    VARIANT_BOOL flag;
  } cases[] = {
      {"required only", {Str(u"a"), I4(1)}, "a", 1, VT_ERROR, -7, VARIANT_FALSE},
      {"all given", {Str(u"b"), I2(2), Str(u"x"), I4(9), I4(1)}, "b", 2, VT_BSTR, 9, VARIANT_TRUE},
      {"text to number", {I4(12), Str(u"34")}, "12", 34, VT_ERROR, -7, VARIANT_FALSE},
      {"by reference", {Str(u"c"), ByRef(&byReference)}, "c", 77, VT_ERROR, -7, VARIANT_FALSE},
      {"skipped optionals",
       {Str(u"d"), I4(4), Missing(), Missing(), Bool(true)},
       "d",
       4,
       VT_ERROR,
       -7,
       VARIANT_TRUE},
  };
  for (Case& c : cases) {
    Call call;
    for (VARIANT& v : c.args) call.Arg(v);
    ASSERT_EQ(S_OK, Invoke(kRecord, DISPATCH_METHOD, call)) << c.what;
    EXPECT_EQ(c.text, gadget.seenText) << c.what;
    EXPECT_EQ(c.number, gadget.seenNumber) << c.what;
    EXPECT_EQ(c.extraType, gadget.seenExtra.vt) << c.what;
    // An omitted variant without a default arrives as VT_ERROR with the "parameter not found"
    // code, the usual automation marker for a missing argument. The type alone would not prove
    // that, since any error value has the same type.
    if (c.extraType == VT_ERROR) {
      EXPECT_EQ(DISP_E_PARAMNOTFOUND_SCODE, gadget.seenExtra.scode) << c.what;
    }
    EXPECT_EQ(c.fallback, gadget.seenFallback) << c.what;
    EXPECT_EQ(c.flag, gadget.seenFlag) << c.what;
  }
}

// Flag (4) and Fallback (3) are given by name and out of order, after two positional arguments.
// Extra (2) lies between them and is given by neither route, so it must arrive as missing, while
// Fallback is 100 and not its default of -7.
TEST_F(DispatchTable, NamedArgumentsFindTheirPositions) {
  Call call;
  call.Arg(Str(u"e")).Arg(I4(5)).Named(4, Bool(true)).Named(3, I4(100));
  ASSERT_EQ(S_OK, Invoke(kRecord, DISPATCH_METHOD, call));
  EXPECT_EQ("e", gadget.seenText);
  EXPECT_EQ(5, gadget.seenNumber);
  EXPECT_EQ(VT_ERROR, gadget.seenExtra.vt);
  EXPECT_EQ(100, gadget.seenFallback);
  EXPECT_EQ(VARIANT_TRUE, gadget.seenFlag);
}

TEST_F(DispatchTable, VariantArgumentsArriveDereferenced) {
  VARIANT inner = Str(u"through");
  VARIANT outer;
  outer.vt = VT_BYREF | VT_VARIANT;
  outer.pvarVal = &inner;
  Call call;
  call.Arg(Str(u"f")).Arg(I4(6)).Arg(outer);
  ASSERT_EQ(S_OK, Invoke(kRecord, DISPATCH_METHOD, call));
  ASSERT_EQ(VT_BSTR, gadget.seenExtra.vt);
  EXPECT_EQ("through", Text(gadget.seenExtra.bstrVal));
  // A by-reference variant does not own what it points to, and Record keeps its own copy. The
  // string made for inner is therefore the test's to free.
  VariantClear(&inner);

  VARIANT result;
  Call twice;
  twice.Arg(Str(u"21"));
  ASSERT_EQ(S_OK, Invoke(kTwice, DISPATCH_METHOD, twice, &result));
  EXPECT_EQ(VT_I4, result.vt);
  EXPECT_EQ(42, result.lVal);
}

TEST_F(DispatchTable, InterfaceArgumentsAreAskedForTheDeclaredInterface) {
  Gadget other;
  VARIANT peer;
  peer.vt = VT_DISPATCH;
  peer.pdispVal = &other;
  Call call;
  call.Arg(peer).NamedPut();
  ASSERT_EQ(S_OK, Invoke(kPeer, DISPATCH_PROPERTYPUTREF, call));
  EXPECT_EQ(&other, gadget.peer);
  EXPECT_EQ(1u, other.references);  // the engine's own reference is given back

  VARIANT result;
  Call none;
  ASSERT_EQ(S_OK, Invoke(kPeer, DISPATCH_PROPERTYGET, none, &result));
  EXPECT_EQ(VT_DISPATCH, result.vt);
  EXPECT_EQ(static_cast<IDispatch*>(&other), result.pdispVal);
  // Releases the reference that get_Peer added for the reader, which takes the count from 2 back
  // to 1.
  VariantClear(&result);
  EXPECT_EQ(1u, other.references);

  // A null interface pointer is a valid argument: there is nothing to ask for an interface, and
  // the property is simply emptied.
  Call clear;
  VARIANT nothing;
  nothing.vt = VT_DISPATCH;
  nothing.pdispVal = nullptr;
  clear.Arg(nothing).NamedPut();
  ASSERT_EQ(S_OK, Invoke(kPeer, DISPATCH_PROPERTYPUTREF, clear));
  EXPECT_EQ(nullptr, gadget.peer);
}

TEST_F(DispatchTable, BadCallsAreRefusedBeforeTheMemberRuns) {
  // Record accepts two to five arguments, so one is too few and six are too many; such failures
  // concern no single argument and leave argError alone. With {Missing, I4(1)} the missing Text is
  // the first of two and so has index 1 in the reversed array. The value 70000 does not fit a
  // 16-bit index, whose limit is 32767.
  struct Case {
    const char* what;
    DISPID id;
    WORD flags;
    std::vector<VARIANT> args;
    HRESULT expected;
    UINT argError;  // 12345: untouched
  } cases[] = {
      {"unknown member", 99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, 12345},
      {"method read as property", kRecord, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND, 12345},
      {"write to a method", kRecord, DISPATCH_PROPERTYPUT, {I4(1)}, DISP_E_MEMBERNOTFOUND, 12345},
      {"putref to a plain property",
       kLevel,
       DISPATCH_PROPERTYPUTREF,
       {I4(1)},
       DISP_E_MEMBERNOTFOUND,
       12345},
      {"too few", kRecord, DISPATCH_METHOD, {Str(u"a")}, DISP_E_BADPARAMCOUNT, 12345},
      {"too many",
       kRecord,
       DISPATCH_METHOD,
       {Str(u"a"), I4(1), I4(2), I4(3), I4(4), I4(5)},
       DISP_E_BADPARAMCOUNT,
       12345},
      {"index missing", kLabel, DISPATCH_PROPERTYGET, {}, DISP_E_BADPARAMCOUNT, 12345},
      // rgvarg holds the arguments last first: Number (second of two) is rgvarg[0].
      {"text for a number",
       kRecord,
       DISPATCH_METHOD,
       {Str(u"a"), Str(u"many")},
       DISP_E_TYPEMISMATCH,
       0},
      {"text for a flag",
       kRecord,
       DISPATCH_METHOD,
       {Str(u"a"), I4(1), Missing(), Missing(), Str(u"perhaps")},
       DISP_E_TYPEMISMATCH,
       0},
      {"required one left out",
       kRecord,
       DISPATCH_METHOD,
       {Missing(), I4(1)},
       DISP_E_PARAMNOTOPTIONAL,
       1},
      {"number beyond 16 bits", kLabel, DISPATCH_PROPERTYGET, {I4(70000)}, DISP_E_OVERFLOW, 0},
  };
  for (Case& c : cases) {
    Call call;
    for (VARIANT& v : c.args) call.Arg(v);
    // One gadget serves all the cases, so the count is compared with its value just before the
    // call.
    const int callsBefore = gadget.calls;
    EXPECT_EQ(c.expected, Invoke(c.id, c.flags, call)) << c.what;
    EXPECT_EQ(c.argError, argError) << c.what;
    EXPECT_EQ(callsBefore, gadget.calls) << c.what;
  }
}

TEST_F(DispatchTable, NamedArgumentsOutsideTheMemberAreRefused) {
  // Record's positions run from 0 to 4, which makes 5 the first one past the end. Position 1
  // exists, but the second positional argument has already filled it.
  struct Case {
    DISPID name;
  } cases[] = {{5}, {-2}, {1}};  // beyond the last, negative, given twice
  for (const Case& c : cases) {
    Call call;
    call.Arg(Str(u"a")).Arg(I4(1)).Named(c.name, I4(3));
    EXPECT_EQ(DISP_E_PARAMNOTFOUND, Invoke(kRecord, DISPATCH_METHOD, call)) << c.name;
    EXPECT_EQ(0u, argError) << c.name;  // the named argument stands first in rgvarg
  }
}

TEST_F(DispatchTable, FailuresWithErrorInformationBecomeExceptions) {
  Call with;
  with.Arg(Bool(true));
  // Starts zeroed, so a string the engine does not set is null, and SysFreeString accepts null.
  // The strings it does set belong to the caller, which is why all three are freed below.
  EXCEPINFO exception{};
  EXPECT_EQ(DISP_E_EXCEPTION, Invoke(kRefuse, DISPATCH_METHOD, with, nullptr, &exception));
  EXPECT_EQ(kComponentFailure, exception.scode);
  EXPECT_EQ(0, exception.wCode);
  EXPECT_EQ("Gadget.Source", Text(exception.bstrSource));
  EXPECT_EQ("Compression level should be between 0 and 9.", Text(exception.bstrDescription));
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  IErrorInfo* left = nullptr;
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, &left));  // taken into the EXCEPINFO

  // Without an EXCEPINFO the member's own status comes back and the information waits.
  EXPECT_EQ(kComponentFailure, Invoke(kRefuse, DISPATCH_METHOD, with));
  // GetErrorInfo hands the object over and empties the thread's slot, so nothing is left for a
  // later test to find.
  ASSERT_EQ(S_OK, GetErrorInfo(0, &left));
  BSTR description = nullptr;
  left->GetDescription(&description);
  EXPECT_EQ("Compression level should be between 0 and 9.", Text(description));
  SysFreeString(description);
  left->Release();
}

TEST_F(DispatchTable, FailuresWithoutErrorInformationKeepTheirStatus) {
  // Information an earlier call left behind is not taken for this call's.
  Call with;
  with.Arg(Bool(true));
  // This call has to come first and without an EXCEPINFO, because that is what leaves its text on
  // the thread. If the next call picked that text up, its E_ACCESSDENIED would turn into
  // DISP_E_EXCEPTION with a description that is not its own.
  EXPECT_EQ(kComponentFailure, Invoke(kRefuse, DISPATCH_METHOD, with));

  Call without;
  without.Arg(Bool(false));
  EXCEPINFO exception{};
  EXPECT_EQ(E_ACCESSDENIED, Invoke(kRefuse, DISPATCH_METHOD, without, nullptr, &exception));
  EXPECT_EQ(nullptr, exception.bstrDescription);
}

// CheckTable answers with an empty string when the declared types fit the function signatures and
// with some text otherwise. Besides the gadget's table, this covers the four tables the component
// itself is driven by.
TEST(DispatchTables, EveryRowAgreesWithItsMemberFunction) {
  EXPECT_EQ("", bvk::dispatch::CheckTable(kGadgetMembers));
  EXPECT_EQ("", bvk::dispatch::CheckTable(bvk::ComponentMembers()));
  EXPECT_EQ("", bvk::dispatch::CheckTable(bvk::Component2Members()));
  EXPECT_EQ("", bvk::dispatch::CheckTable(bvk::SftpItemMembers()));
  EXPECT_EQ("", bvk::dispatch::CheckTable(bvk::SftpItemsMembers()));
}

TEST(DispatchTables, CheckTableFindsRowsThatDisagree) {
  // Each row is wrong in one way: a wrong result type, a wrong integer width, a missing index, an
  // undeclared result, a wrong argument type, and a string type for an interface. They are kept as
  // tables of one row, since in a shared table a single finding would hide that the others were
  // missed.
  const Member wrong[][1] = {
      {Get<&Gadget::get_Enabled>(u"Enabled", kEnabled, VT_BSTR)},
      {Get<&Gadget::get_Level>(u"Level", kLevel, VT_I2)},
      {Get<&Gadget::get_Label>(u"Label", kLabel, VT_BSTR)},
      {Method<&Gadget::Twice>(u"Twice", kTwice, {Required(u"Value")})},
      {Method<&Gadget::Refuse>(u"Refuse", kRefuse, {Required(u"WithInformation", VT_I4)})},
      {PutRef<&Gadget::putref_Peer>(u"Peer", kPeer, VT_BSTR, IID_Gadget)},
  };
  for (const auto& row : wrong) {
    EXPECT_NE("", bvk::dispatch::CheckTable(row)) << bvk::host::Text(row[0].name);
  }
}

}  // namespace
