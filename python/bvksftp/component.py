"""The component itself, late-bound: `Component`, its events, and the thread's message loop.

    with bvksftp.Component(Hostname="127.0.0.1", Port=2222, Login="me", Password="...",
                           Blocking=True) as sftp:
        print(sftp.RealPath("."))
        sftp.GetFile("/tmp/copy", "remote.txt")

Members are read, written and called by name as the type information lists them; `help()`
shows each one's arguments and text. A failing member raises `bvksftp.Error`. Events go to
Python callables registered with `on()`; in non-blocking mode `pump()` or `run_until()` runs the
thread's message loop.

An exception raised by an event handler is not lost: the component is told to stop (a
by-reference `Accept` or `Skip` answer becomes a refusal, a running transfer is aborted), and
the exception is raised again, unchanged, from the call during which the event fired (the
member call in blocking mode, `pump()` or `run_until()` otherwise).
"""
from __future__ import annotations

import ctypes
import threading
import time
import weakref
from typing import Any, Callable, Dict, List, Optional

from . import _automation as am
from . import _library
from .constants import StatesEnum
from .errors import Error, error_for

__all__ = ["Component", "Ref", "pump", "run_until", "event_names"]

PM_REMOVE = 1


class Ref:
    """A by-reference event argument: the handler reads and may replace `.value`."""

    def __init__(self, value: Any):
        self.value = value

    def __repr__(self) -> str:
        return f"Ref({self.value!r})"


# ---------------------------------------------------------------------------------------------
# Handler failures, kept per thread until the call they happened in returns
# ---------------------------------------------------------------------------------------------

_pending = threading.local()


def _failures() -> List[BaseException]:
    if not hasattr(_pending, "failures"):
        _pending.failures = []
    return _pending.failures


def _raise_pending(cause: Optional[BaseException] = None) -> None:
    failures = _failures()
    if failures:
        failure = failures.pop(0)
        if cause is not None and failure.__context__ is None:
            failure.__context__ = cause
        raise failure


# ---------------------------------------------------------------------------------------------
# Events
# ---------------------------------------------------------------------------------------------

_events: Optional[am.TypeDescription] = None


def _event_description() -> am.TypeDescription:
    """The event interface's members, from the type library, walked once."""
    global _events
    if _events is None:
        library = ctypes.c_void_p()
        if _library.module().DllGetTypeLib(ctypes.byref(library)) != am.S_OK:
            raise OSError("bvksftp: the module has no type library")
        info = ctypes.c_void_p()
        am.call(library.value, am.ITypeLib, "GetTypeInfoOfGuid", ctypes.byref(am.DIID_Events),
                ctypes.byref(info))
        am.release(library.value)
        _events = am.describe_type_info(info.value)
    return _events


def event_names() -> List[str]:
    """The names of the component's events."""
    return sorted(m.name for m in _event_description().members.values())


def _write_back(v: am.VARIANT, value: Any) -> None:
    base = v.vt & ~am.VT_BYREF
    target = v.ptr
    if base == am.VT_BOOL:
        ctypes.cast(target, ctypes.POINTER(ctypes.c_int16))[0] = -1 if value else 0
    elif base == am.VT_I4:
        ctypes.cast(target, ctypes.POINTER(ctypes.c_int32))[0] = int(value)
    elif base == am.VT_BSTR:
        place = ctypes.cast(target, ctypes.POINTER(ctypes.c_void_p))
        if am.text_of(place[0]) != value:
            _library.platform().SysFreeString(place[0])
            place[0] = am.bstr(str(value))


class _Sink:
    """An event sink: an IDispatch made of Python functions, attached to the component's
    connection point. It lives as long as the Component that made it."""

    _ACCEPTED = (am.IID_IDispatch, am.IID_IUnknown, am.DIID_Events)

    def __init__(self, owner: "Component"):
        self._owner = weakref.ref(owner)
        self._events = _event_description().by_dispid
        implementations = {
            "QueryInterface": self._query, "AddRef": lambda this: 2, "Release": lambda this: 1,
            "GetTypeInfoCount": self._no_type_info_count,
            "GetTypeInfo": lambda *a: am.E_NOTIMPL,
            "GetIDsOfNames": lambda *a: am.DISP_E_UNKNOWNNAME, "Invoke": self._invoke}
        slots = sorted(am.IDispatch.slots.items(), key=lambda item: item[1][0])
        self._functions = [prototype(implementations[name]) for name, (_, prototype) in slots]
        self._table = (ctypes.c_void_p * len(slots))(
            *[ctypes.cast(f, ctypes.c_void_p) for f in self._functions])
        self._object = ctypes.c_void_p(ctypes.addressof(self._table))
        self.pointer = ctypes.addressof(self._object)

    def _query(self, this: int, iid: int, out: int) -> int:
        asked = am.GUID.from_address(iid)
        place = ctypes.cast(out, ctypes.POINTER(ctypes.c_void_p))
        if any(asked == g for g in self._ACCEPTED):
            place[0] = this
            return am.S_OK
        place[0] = None
        return am.E_NOINTERFACE

    @staticmethod
    def _no_type_info_count(this: int, count: int) -> int:
        ctypes.cast(count, ctypes.POINTER(ctypes.c_uint32))[0] = 0
        return am.S_OK

    def _invoke(self, this: int, dispid: int, iid: int, lcid: int, flags: int,
                params: Any, result: Any, exception: Any, arg_error: Any) -> int:
        member = self._events.get(dispid)
        owner = self._owner()
        handler = owner._handlers.get(member.name) if member and owner is not None else None
        if handler is None:
            return am.S_OK
        p = params.contents
        if _failures():
            # A handler failed earlier in this call: no more handlers until it is raised.
            self._refuse(owner, p)
            return am.S_OK
        try:
            args = []
            for i in reversed(range(p.cArgs)):
                v = p.rgvarg[i]
                value = am.from_variant(v)
                args.append(Ref(value) if v.vt & am.VT_BYREF else value)
            handler(*args)
            for i, arg in zip(reversed(range(p.cArgs)), args):
                v = p.rgvarg[i]
                if isinstance(arg, Ref) and v.vt & am.VT_BYREF:
                    _write_back(v, arg.value)
        except BaseException as failure:  # kept for the caller; it must not cross the module
            _failures().append(failure)
            self._refuse(owner, p)
        return am.S_OK

    @staticmethod
    def _refuse(owner: "Component", p: Any) -> None:
        """After a handler failed: refuse what the event asks, stop what is running."""
        for i in range(p.cArgs):
            v = p.rgvarg[i]
            if v.vt == am.VT_BOOL | am.VT_BYREF:
                # Accept (HostFingerprint, CryptoInformation) becomes False; Skip (LoopItem)
                # becomes True.
                current = ctypes.cast(v.ptr, ctypes.POINTER(ctypes.c_int16))[0]
                ctypes.cast(v.ptr, ctypes.POINTER(ctypes.c_int16))[0] = 0 if current else -1
        # Straight to the component: the failure just kept must wait for the outer call.
        call = am.Dispatch._invoke
        try:
            state = call(owner, owner._member("State"), am.DISPATCH_PROPERTYGET, ())
            if state >= StatesEnum.Receiving:
                call(owner, owner._member("Abort"), am.DISPATCH_METHOD, ())
        except Exception:
            pass


# ---------------------------------------------------------------------------------------------
# The component
# ---------------------------------------------------------------------------------------------

# Methods whose text result the component leaves in ListItem: called in blocking mode, they
# return it.
_RESULT_IN_LIST_ITEM = {"realpath", "listdir", "listnames", "getdata", "getdataat"}


class Component(am.Dispatch):
    """The bvkSFTP component. Keyword arguments set properties (Hostname=..., Blocking=True).

    As a context manager it connects on entry and disconnects on exit."""

    def __init__(self, **properties: Any):
        module = _library.module()
        factory = ctypes.c_void_p()
        hr = module.DllGetClassObject(ctypes.byref(am.CLSID_bvkSFTPCom),
                                      ctypes.byref(am.IID_IClassFactory), ctypes.byref(factory))
        if hr != am.S_OK:
            raise Error(am.error_number(hr), "the module has no component class")
        pointer = ctypes.c_void_p()
        hr = am.call(factory.value, am.IClassFactory, "CreateInstance", None,
                     ctypes.byref(am.IID_IDispatch), ctypes.byref(pointer))
        am.release(factory.value)
        if hr != am.S_OK:
            raise Error(am.error_number(hr), "the component could not be created")
        super().__init__(pointer.value)
        self._handlers: Dict[str, Callable[..., Any]] = {}
        self._sink: Optional[_Sink] = None
        self._cookie: Optional[int] = None
        for name, value in properties.items():
            setattr(self, name, value)

    def _raise(self, code: int, text: str) -> None:
        server_code = server_text = None
        if code == 30018:
            try:
                server_code = am.Dispatch._invoke(self, self._member("ServerErrorCode"),
                                                  am.DISPATCH_PROPERTYGET, ())
                server_text = am.Dispatch._invoke(self, self._member("ServerErrorText"),
                                                  am.DISPATCH_PROPERTYGET, ())
            except am.AutomationError:
                pass
        raise error_for(code, text, server_code=server_code, server_text=server_text)

    def _invoke(self, member: am.Member, flags: int, args: Any, named: Any = None) -> Any:
        try:
            value = super()._invoke(member, flags, args, named)
        except Error as failure:
            _raise_pending(failure)
            raise
        _raise_pending()
        return value

    def _call(self, member: am.Member, kind: int, args: Any) -> Any:
        value = self._invoke(member, kind, args)
        if value is None and member.name.lower() in _RESULT_IN_LIST_ITEM and self.Blocking:
            return self.ListItem
        return value

    def on(self, event: str, handler: Callable[..., Any]) -> Callable[..., Any]:
        """Calls handler(*arguments) for each `event` (its name, e.g. "Done"); by-reference
        arguments arrive as Ref objects whose .value the handler may replace. A name that is
        not one of the component's events raises ValueError."""
        member = _event_description().members.get(event.lower())
        if member is None:
            raise ValueError(f"bvksftp: no event {event!r}; the events are "
                             + ", ".join(event_names()))
        self._handlers[member.name] = handler
        if self._sink is None:
            self._advise()
        return handler

    def _advise(self) -> None:
        sink = _Sink(self)
        container = am.query(self._pointer, am.IID_IConnectionPointContainer)
        if container is None:
            raise Error(-1, "the component has no connection points")
        point = ctypes.c_void_p()
        am.call(container, am.IConnectionPointContainer, "FindConnectionPoint",
                ctypes.byref(am.DIID_Events), ctypes.byref(point))
        am.release(container)
        cookie = ctypes.c_uint32()
        hr = am.call(point.value, am.IConnectionPoint, "Advise", sink.pointer,
                     ctypes.byref(cookie))
        am.release(point.value)
        if hr != am.S_OK:
            raise Error(am.error_number(hr), "the event sink was refused")
        self._sink = sink
        self._cookie = cookie.value

    def __enter__(self) -> "Component":
        self.Connect()
        return self

    def __exit__(self, *exc: Any) -> bool:
        if self._pointer and self.State != StatesEnum.Disconnected:
            try:
                self.Disconnect()
            except Error:
                pass
        return False


class _MSG(ctypes.Structure):
    _fields_ = [("hwnd", ctypes.c_void_p), ("message", ctypes.c_uint32),
                ("wParam", ctypes.c_size_t), ("lParam", ctypes.c_ssize_t)]


def pump(timeout: float = 0.0) -> int:
    """Dispatches the messages of this thread's loop, waiting up to `timeout` seconds for the
    first one. Returns how many it dispatched; re-raises what an event handler raised."""
    p = _library.platform()
    message = _MSG()
    handled = 0
    if p.BvkWaitMessage(int(timeout * 1000)):
        while p.BvkPeekMessage(ctypes.byref(message), None, 0, 0, PM_REMOVE):
            p.BvkDispatchMessage(ctypes.byref(message))
            handled += 1
    _raise_pending()
    return handled


def run_until(condition: Callable[[], Any], timeout: float) -> bool:
    """Pumps the loop until condition() is true; False when `timeout` seconds pass first."""
    deadline = time.monotonic() + timeout
    while not condition():
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        pump(min(left, 0.2))
    return True
