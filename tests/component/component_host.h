// What the component tests play host with: a component created the way a host creates it,
// event sinks and a Notification object that record what they receive, a host window, and
// bounded message pumping.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bvk/loop.h"
#include "bvkSFTP.h"
#include "component/component_factory.h"
#include "component/sftp_component.h"
#include "platform/text.h"
#include "tests/support/message_pump.h"
#include "tests/support/stub_dispatch.h"

namespace bvk::test {

inline VARIANT Missing() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND_SCODE;
  return v;
}

inline VARIANT Long(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// A VT_BSTR variant that frees its string.
class Text {
 public:
  explicit Text(std::u16string_view text) {
    VariantInit(&value_);
    value_.vt = VT_BSTR;
    value_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  ~Text() { VariantClear(&value_); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  const VARIANT& operator*() const { return value_; }
  BSTR Bstr() const { return value_.bstrVal; }

 private:
  VARIANT value_;
};

inline std::string Ansi(BSTR text) { return WideToAnsi(text); }

// Reads a BSTR result and frees it.
inline std::string Take(BSTR text) {
  std::string result = WideToAnsi(text);
  SysFreeString(text);
  return result;
}

// The component as a host holds it: one reference through IbvkSFTPCom.
class ComponentRef {
 public:
  ComponentRef() {
    void* object = nullptr;
    EXPECT_EQ(CreateComponentInstance(nullptr, IID_IbvkSFTPCom, &object), S_OK);
    com_ = static_cast<IbvkSFTPCom*>(object);
  }
  ~ComponentRef() { Reset(); }
  ComponentRef(const ComponentRef&) = delete;
  ComponentRef& operator=(const ComponentRef&) = delete;

  IbvkSFTPCom* operator->() const { return com_; }
  IbvkSFTPCom* get() const { return com_; }
  SftpComponent& Inside() const { return *static_cast<SftpComponent*>(com_); }
  // Gives up the reference without releasing it (a handler released it).
  void Forget() { com_ = nullptr; }
  void Reset() {
    if (com_ != nullptr) com_->Release();
    com_ = nullptr;
  }

  std::string Get(HRESULT (IbvkSFTPCom::*getter)(BSTR*)) const {
    BSTR value = nullptr;
    EXPECT_EQ((com_->*getter)(&value), S_OK);
    return Take(value);
  }
  SHORT LastError() const {
    SHORT value = 0;
    com_->get_LastError(&value);
    return value;
  }
  StatesEnum State() const {
    StatesEnum value = Disconnected;
    com_->get_State(&value);
    return value;
  }
  // Sets what Connect needs besides the host name.
  void SetCredentials() const {
    Text login(u"user"), password(u"secret");
    com_->put_Login(login.Bstr());
    com_->put_Password(password.Bstr());
  }

 private:
  IbvkSFTPCom* com_ = nullptr;
};

// One notification as a sink or the Notification object received it.
struct Received {
  DISPID id = 0;
  std::vector<VARTYPE> types;      // late-bound: argument kinds, first argument first
  std::vector<LONG> numbers;       // integer arguments in order
  std::vector<std::string> texts;  // string arguments in order
  std::vector<double> doubles;     // floating arguments in order
};

// A late-bound event sink. `onEvent` runs inside the event, after it was recorded.
class RecordingSink final : public StubDispatch {
 public:
  RecordingSink() : StubDispatch(DIID__IbvkSFTPComEvents) {}
  std::vector<Received> events;
  std::function<void(DISPID, DISPPARAMS*)> onEvent;

  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO*, UINT*) override {
    EXPECT_EQ(flags, DISPATCH_METHOD);
    EXPECT_EQ(result, nullptr);
    Received entry;
    entry.id = id;
    for (UINT i = params->cArgs; i-- > 0;) {  // the last argument comes first
      const VARIANT& arg = params->rgvarg[i];
      entry.types.push_back(arg.vt);
      switch (arg.vt) {
        case VT_I2:
          entry.numbers.push_back(arg.iVal);
          break;
        case VT_I4:
          entry.numbers.push_back(arg.lVal);
          break;
        case VT_BYREF | VT_I4:
          entry.numbers.push_back(*arg.plVal);
          break;
        case VT_BYREF | VT_BOOL:
          entry.numbers.push_back(*arg.pboolVal);
          break;
        case VT_BSTR:
          entry.texts.push_back(WideToAnsi(arg.bstrVal));
          break;
        case VT_BYREF | VT_BSTR:
          entry.texts.push_back(WideToAnsi(*arg.pbstrVal));
          break;
        case VT_R8:
          entry.doubles.push_back(arg.dblVal);
          break;
        default:
          break;
      }
    }
    events.push_back(entry);
    if (onEvent) onEvent(id, params);
    return S_OK;
  }

  std::vector<DISPID> Ids() const {
    std::vector<DISPID> ids;
    for (const Received& entry : events) ids.push_back(entry.id);
    return ids;
  }
};

// Attaches a sink to the component's connection point for the lifetime of this object.
class Attachment {
 public:
  Attachment(IbvkSFTPCom* com, IDispatch* sink) {
    IConnectionPointContainer* container = nullptr;
    EXPECT_EQ(
        com->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
        S_OK);
    EXPECT_EQ(container->FindConnectionPoint(DIID__IbvkSFTPComEvents, &point_), S_OK);
    container->Release();
    EXPECT_EQ(point_->Advise(sink, &cookie_), S_OK);
  }
  ~Attachment() { Detach(); }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  DWORD Cookie() const { return cookie_; }
  IConnectionPoint* Point() const { return point_; }
  void Detach() {
    if (point_ == nullptr) return;
    if (cookie_ != 0) point_->Unadvise(cookie_);
    point_->Release();
    point_ = nullptr;
  }
  // Lets go of the connection point (and with it of the component) but leaves the sink
  // attached, as a host does that keeps only the cookie.
  void DropPoint() {
    if (point_ != nullptr) point_->Release();
    point_ = nullptr;
  }

 private:
  IConnectionPoint* point_ = nullptr;
  DWORD cookie_ = 0;
};

// A host window whose procedure is a test's function; timers run on it too.
class HostWindow {
 public:
  std::function<void(UINT, WPARAM, LPARAM)> onMessage;

  HostWindow() { window_ = BvkCreateWindow(&HostWindow::Procedure, this); }
  ~HostWindow() { BvkDestroyWindow(window_); }
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;
  HWND Handle() const { return window_; }

 private:
  static LRESULT Procedure(HWND window, UINT message, WPARAM first, LPARAM second) {
    auto* self = static_cast<HostWindow*>(BvkGetWindowUserData(window));
    if (self != nullptr && self->onMessage) self->onMessage(message, first, second);
    return 0;
  }
  HWND window_ = nullptr;
};

}  // namespace bvk::test
