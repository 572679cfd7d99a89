// The component's one connection point (for _IbvkSFTPComEvents), its enumerators, and the
// argument array a late-bound event call carries.
#pragma once

#include <vector>

#include "bvkSFTP.h"

namespace bvk {

// Any number of sinks; a sink's cookie is its slot number + 1. A sink that detaches leaves an
// empty slot, so a raise in progress never calls it again; a later Advise may reuse the slot.
class EventConnectionPoint final : public IConnectionPoint {
 public:
  // `container` answers for the point's lifetime: the point's references are its references.
  explicit EventConnectionPoint(IConnectionPointContainer& container) : container_(container) {}
  ~EventConnectionPoint();
  EventConnectionPoint(const EventConnectionPoint&) = delete;
  EventConnectionPoint& operator=(const EventConnectionPoint&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** connections) override;

  size_t SlotCount() const { return sinks_.size(); }
  IDispatch* Slot(size_t index) const { return index < sinks_.size() ? sinks_[index] : nullptr; }
  // Releases every sink (the component's destruction).
  void ReleaseAll();

 private:
  IConnectionPointContainer& container_;
  std::vector<IDispatch*> sinks_;
};

// Enumerates the container's connection points: there is exactly one.
class ConnectionPointEnumerator final : public IEnumConnectionPoints {
 public:
  ConnectionPointEnumerator(IConnectionPoint* point, ULONG position);
  ~ConnectionPointEnumerator();
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumConnectionPoints** copy) override;

 private:
  ULONG refCount_ = 1;
  IConnectionPoint* point_;
  ULONG position_;
};

// Enumerates the sinks attached when it was made (each held by a reference).
class ConnectionEnumerator final : public IEnumConnections {
 public:
  explicit ConnectionEnumerator(std::vector<CONNECTDATA> connections, ULONG position = 0);
  ~ConnectionEnumerator();
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Next(ULONG count, CONNECTDATA* connections, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumConnections** copy) override;

 private:
  ULONG refCount_ = 1;
  std::vector<CONNECTDATA> connections_;
  ULONG position_;
};

// The arguments of one notification in the late-bound order (last argument first), owned
// until the notification is over: strings are freed and references released then.
class EventArguments {
 public:
  static constexpr size_t kMaxArguments = 8;
  EventArguments() = default;
  ~EventArguments();
  EventArguments(const EventArguments&) = delete;
  EventArguments& operator=(const EventArguments&) = delete;

  // Arguments are added first to last; Params() hands them out last first.
  VARIANT& Add(VARTYPE type);
  // Argument `index`, counted from the first.
  VARIANT& At(size_t index) { return values_[index]; }
  DISPPARAMS* Params();

 private:
  VARIANT values_[kMaxArguments]{};
  VARIANT reversed_[kMaxArguments]{};  // shallow copies; values_ owns the contents
  size_t count_ = 0;
  DISPPARAMS params_{};
};

}  // namespace bvk
