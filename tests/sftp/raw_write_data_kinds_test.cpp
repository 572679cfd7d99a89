// RemoteWrite's Data as a late-bound host passes it: every kind by value and by reference,
// through IDispatch::Invoke to the private sshd. The bytes written follow the raw-write rules
// (integers by value only, strings and variants by reference too, arrays either way); the
// dispatch layer follows no reference for Data on its own, so a reference to a variant holding
// a reference to a string is written, and a reference to an integer is refused.
#include <cstring>

#include "tests/sftp/sftp_session.h"
#include "tests/support/case_names.h"
#include "tests/support/host_dispatch.h"
#include "tests/support/host_variant.h"

namespace bvk::test {
namespace {

// The caller's variables a reference points at, alive for the whole call.
struct Variables {
  SHORT i2 = 0x0506;
  LONG i4 = 0x01020304;
  BYTE ui1 = 0x07;
  VARIANT_BOOL flag = VARIANT_TRUE;
  BSTR text = SysAllocString(u"ref");
  VARIANT inner{};     // a VT_I4
  VARIANT innerRef{};  // a reference to `text`
  VARIANT nested{};    // a reference to `innerRef`
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 3);
  SAFEARRAY* doubles = SafeArrayCreateVector(VT_R8, 0, 2);
  double real = 1.5;

  Variables() {
    inner.vt = VT_I4;
    inner.lVal = 0x0A0B0C0D;
    innerRef.vt = VT_BYREF | VT_BSTR;
    innerRef.pbstrVal = &text;
    nested.vt = VT_BYREF | VT_VARIANT;
    nested.pvarVal = &innerRef;
    std::memcpy(bytes->pvData, "\x01\x02\x03", 3);
  }
  ~Variables() {
    SysFreeString(text);
    SafeArrayDestroy(bytes);
    SafeArrayDestroy(doubles);
  }
  Variables(const Variables&) = delete;
  Variables& operator=(const Variables&) = delete;
};

VARIANT Ref(VARTYPE type, void* where) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | type;
  v.byref = where;
  return v;
}

// An array by value: a copy of its own, which the call frees with its other arguments.
VARIANT Value(VARTYPE type, SAFEARRAY* array) {
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  SafeArrayCopy(array, &v.parray);
  return v;
}

struct Case {
  const char* name;
  VARIANT (*make)(Variables&);
  int code;           // what the call ends with
  std::string bytes;  // what lands in the file when it succeeds
};

const Case kCases[] = {
    {"I4", [](Variables&) { return host::I4(0x01020304); }, 0, std::string("\x04\x03\x02\x01", 4)},
    {"I2", [](Variables&) { return host::I2(0x0506); }, 0, std::string("\x06\x05", 2)},
    {"UI1", [](Variables&) { return host::UI1(0x07); }, 0, "\x07"},
    {"Bool", [](Variables&) { return host::Bool(true); }, 0, "\xFF"},
    {"Text", [](Variables&) { return host::Str(u"text"); }, 0, "text"},
    {"Bytes", [](Variables& v) { return Value(VT_ARRAY | VT_UI1, v.bytes); }, 0, "\x01\x02\x03"},
    {"TextRef", [](Variables& v) { return Ref(VT_BSTR, &v.text); }, 0, "ref"},
    {"VariantRefToI4", [](Variables& v) { return Ref(VT_VARIANT, &v.inner); }, 0,
     std::string("\x0D\x0C\x0B\x0A", 4)},
    {"VariantRefToTextRef", [](Variables& v) { return Ref(VT_VARIANT, &v.innerRef); }, 0, "ref"},
    {"VariantRefToVariantRef", [](Variables& v) { return Ref(VT_VARIANT, &v.nested); }, 0, "ref"},
    {"BytesRef", [](Variables& v) { return Ref(VT_ARRAY | VT_UI1, &v.bytes); }, 0, "\x01\x02\x03"},
    // Integers count by value only.
    {"I4Ref", [](Variables& v) { return Ref(VT_I4, &v.i4); }, 30047, ""},
    {"I2Ref", [](Variables& v) { return Ref(VT_I2, &v.i2); }, 30047, ""},
    {"UI1Ref", [](Variables& v) { return Ref(VT_UI1, &v.ui1); }, 30047, ""},
    {"BoolRef", [](Variables& v) { return Ref(VT_BOOL, &v.flag); }, 30047, ""},
    {"Double", [](Variables&) { return host::R8(1.5); }, 30047, ""},
    {"DoubleRef", [](Variables& v) { return Ref(VT_R8, &v.real); }, 30047, ""},
    {"Doubles", [](Variables& v) { return Value(VT_ARRAY | VT_R8, v.doubles); }, 30009, ""},
    {"DoublesRef", [](Variables& v) { return Ref(VT_ARRAY | VT_R8, &v.doubles); }, 30009, ""},
};

using test::PrintTo;

class RawWriteDataKinds : public ::testing::TestWithParam<Case> {};

TEST_P(RawWriteDataKinds, LateBound) {
  const Case& c = GetParam();
  SftpSession s(SharedSshd());
  ASSERT_TRUE(s.connected());
  s.SetBlocking(true);
  std::string file = s.sshd().RootPath(std::string("kind-") + c.name + ".bin");
  unlink(file.c_str());
  Text name(AnsiToWide(file));
  ASSERT_EQ(s->RemoteOpen(name.Bstr(), static_cast<RemotePermissions>(PermWrite | PermCreate)),
            S_OK)
      << s.ErrorText();

  Variables variables;
  host::LateBound late(s.operator->());
  host::Outcome outcome = late.Call(u"RemoteWrite", {c.make(variables), host::I4(0), host::I4(0)});
  if (c.code == 0) {
    EXPECT_EQ(outcome.hr, S_OK) << s.ErrorText();
  } else {
    EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(SftpSession::CodeOf(outcome.exception.scode), c.code);
  }
  EXPECT_EQ(s->RemoteClose(), S_OK);
  EXPECT_EQ(ReadLocal(file), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Data, RawWriteDataKinds, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
