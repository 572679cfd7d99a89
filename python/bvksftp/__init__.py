"""bvkSFTP from Python: the component through ctypes, late-bound by name.

    import bvksftp
    with bvksftp.Component(Hostname="127.0.0.1", Port=2222, Login="me", Password="...",
                           Blocking=True) as sftp:
        print(sftp.RealPath("."))
        sftp.GetFile("/tmp/copy", "remote.txt")

Component() loads the module (BVKSFTP_MODULE, else the installed libbvkSFTP.so.3, else the one
built beside this source tree) and creates the component. Its members are read, written and
called by name, as its type information lists them (dir() shows them). A failing member raises
Error, with the component's error number in .code and its text in .text. Events go to Python
callables registered with on(); in non-blocking mode pump() runs the platform's message loop.
"""
import ctypes
import os
import pathlib
import time

__all__ = ["Component", "Error", "Ref", "pump", "run_until", "load"]

# ---------------------------------------------------------------------------------------------
# Automation types
# ---------------------------------------------------------------------------------------------

HRESULT = ctypes.c_int32
VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_DISPATCH = range(10)
VT_ERROR, VT_BOOL, VT_VARIANT, VT_UNKNOWN = 10, 11, 12, 13
VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT = 16, 17, 18, 19, 20, 21, 22, 23
VT_ARRAY, VT_BYREF = 0x2000, 0x4000
DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF = 1, 2, 4, 8
DISPID_PROPERTYPUT = -3
DISP_E_EXCEPTION = -2147352567  # 0x80020009
DISP_E_PARAMNOTFOUND = -2147352572  # 0x80020004
S_OK, S_FALSE = 0, 1
PM_REMOVE = 1


class GUID(ctypes.Structure):
    _fields_ = [("Data1", ctypes.c_uint32), ("Data2", ctypes.c_uint16),
                ("Data3", ctypes.c_uint16), ("Data4", ctypes.c_uint8 * 8)]

    @classmethod
    def parse(cls, text):
        h = text.strip("{}").replace("-", "")
        g = cls(int(h[0:8], 16), int(h[8:12], 16), int(h[12:16], 16))
        for i in range(8):
            g.Data4[i] = int(h[16 + 2 * i:18 + 2 * i], 16)
        return g


class _VariantValue(ctypes.Union):
    _fields_ = [("llVal", ctypes.c_int64), ("lVal", ctypes.c_int32), ("iVal", ctypes.c_int16),
                ("bVal", ctypes.c_uint8), ("dblVal", ctypes.c_double),
                ("fltVal", ctypes.c_float), ("ptr", ctypes.c_void_p),
                ("record", ctypes.c_void_p * 2)]


class VARIANT(ctypes.Structure):
    _anonymous_ = ("value",)
    _fields_ = [("vt", ctypes.c_uint16), ("reserved", ctypes.c_uint16 * 3),
                ("value", _VariantValue)]


class DISPPARAMS(ctypes.Structure):
    _fields_ = [("rgvarg", ctypes.POINTER(VARIANT)), ("rgdispidNamedArgs",
                                                     ctypes.POINTER(ctypes.c_int32)),
                ("cArgs", ctypes.c_uint32), ("cNamedArgs", ctypes.c_uint32)]


class EXCEPINFO(ctypes.Structure):
    _fields_ = [("wCode", ctypes.c_uint16), ("wReserved", ctypes.c_uint16),
                ("bstrSource", ctypes.c_void_p), ("bstrDescription", ctypes.c_void_p),
                ("bstrHelpFile", ctypes.c_void_p), ("dwHelpContext", ctypes.c_uint32),
                ("pvReserved", ctypes.c_void_p), ("pfnDeferredFillIn", ctypes.c_void_p),
                ("scode", ctypes.c_int32)]


class TYPEDESC(ctypes.Structure):
    _fields_ = [("ref", ctypes.c_void_p), ("vt", ctypes.c_uint16)]


class ELEMDESC(ctypes.Structure):
    _fields_ = [("tdesc", TYPEDESC), ("defaults", ctypes.c_void_p), ("flags", ctypes.c_uint16)]


class FUNCDESC(ctypes.Structure):
    _fields_ = [("memid", ctypes.c_int32), ("lprgscode", ctypes.c_void_p),
                ("lprgelemdescParam", ctypes.POINTER(ELEMDESC)), ("funckind", ctypes.c_int),
                ("invkind", ctypes.c_int), ("callconv", ctypes.c_int),
                ("cParams", ctypes.c_int16), ("cParamsOpt", ctypes.c_int16),
                ("oVft", ctypes.c_int16), ("cScodes", ctypes.c_int16),
                ("elemdescFunc", ELEMDESC), ("wFuncFlags", ctypes.c_uint16)]


class TYPEATTR(ctypes.Structure):
    _fields_ = [("guid", GUID), ("lcid", ctypes.c_uint32), ("dwReserved", ctypes.c_uint32),
                ("memidConstructor", ctypes.c_int32), ("memidDestructor", ctypes.c_int32),
                ("lpstrSchema", ctypes.c_void_p), ("cbSizeInstance", ctypes.c_uint32),
                ("typekind", ctypes.c_int), ("cFuncs", ctypes.c_uint16),
                ("cVars", ctypes.c_uint16), ("cImplTypes", ctypes.c_uint16)]


class MSG(ctypes.Structure):
    _fields_ = [("hwnd", ctypes.c_void_p), ("message", ctypes.c_uint32),
                ("wParam", ctypes.c_size_t), ("lParam", ctypes.c_ssize_t)]


IID_NULL = GUID()
IID_IDispatch = GUID.parse("00020400-0000-0000-C000-000000000046")
IID_IClassFactory = GUID.parse("00000001-0000-0000-C000-000000000046")
IID_IConnectionPointContainer = GUID.parse("B196B284-BAB4-101A-B69C-00AA00341D07")
CLSID_bvkSFTPCom = GUID.parse("C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294")
DIID_Events = GUID.parse("0B9F4C62-7E1A-4A83-8D5E-C24F91B76A08")

# ---------------------------------------------------------------------------------------------
# Loading
# ---------------------------------------------------------------------------------------------

_libraries = None
SONAME = "libbvkSFTP.so.3"


def _module_candidates():
    chosen = os.environ.get("BVKSFTP_MODULE")
    if chosen:
        return [chosen]
    built = pathlib.Path(__file__).resolve().parent.parent.parent / "build" / SONAME
    return [SONAME, str(built)]  # the installed one (the loader's search), then the built one


def load():
    """The module and the platform runtime, loaded once."""
    global _libraries
    if _libraries is None:
        errors = []
        for candidate in _module_candidates():
            try:
                module = ctypes.CDLL(candidate)
                break
            except OSError as e:
                errors.append(str(e))
        else:
            raise OSError("bvksftp: no component module: " + "; ".join(errors))
        # The runtime the module runs on is already loaded: its soname finds it.
        platform = ctypes.CDLL("libbvkplatform.so.3")
        platform.SysAllocStringLen.restype = ctypes.c_void_p
        platform.SysAllocStringLen.argtypes = [ctypes.c_char_p, ctypes.c_uint32]
        platform.SysStringLen.argtypes = [ctypes.c_void_p]
        platform.SysStringLen.restype = ctypes.c_uint32
        platform.SysFreeString.argtypes = [ctypes.c_void_p]
        platform.VariantClear.argtypes = [ctypes.POINTER(VARIANT)]
        platform.VariantInit.argtypes = [ctypes.POINTER(VARIANT)]
        platform.VariantCopyInd.argtypes = [ctypes.POINTER(VARIANT), ctypes.POINTER(VARIANT)]
        platform.SafeArrayCreateVector.restype = ctypes.c_void_p
        platform.SafeArrayCreateVector.argtypes = [ctypes.c_uint16, ctypes.c_int32,
                                                   ctypes.c_uint32]
        platform.SafeArrayAccessData.argtypes = [ctypes.c_void_p,
                                                 ctypes.POINTER(ctypes.c_void_p)]
        platform.SafeArrayUnaccessData.argtypes = [ctypes.c_void_p]
        platform.SafeArrayGetUBound.argtypes = [ctypes.c_void_p, ctypes.c_uint32,
                                                ctypes.POINTER(ctypes.c_int32)]
        platform.SafeArrayGetLBound.argtypes = platform.SafeArrayGetUBound.argtypes
        platform.BvkPeekMessage.argtypes = [ctypes.POINTER(MSG), ctypes.c_void_p,
                                            ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32]
        platform.BvkDispatchMessage.argtypes = [ctypes.POINTER(MSG)]
        platform.BvkDispatchMessage.restype = ctypes.c_ssize_t
        platform.BvkWaitMessage.argtypes = [ctypes.c_int]
        module.DllGetClassObject.argtypes = [ctypes.POINTER(GUID), ctypes.POINTER(GUID),
                                             ctypes.POINTER(ctypes.c_void_p)]
        module.DllGetClassObject.restype = HRESULT
        _libraries = (module, platform)
    return _libraries


def _platform():
    return load()[1]


# ---------------------------------------------------------------------------------------------
# Calls through function tables
# ---------------------------------------------------------------------------------------------

def _slot(pointer, index, result, *argtypes):
    table = ctypes.cast(pointer, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p)))[0]
    function = ctypes.CFUNCTYPE(result, ctypes.c_void_p, *argtypes)(table[index])
    return lambda *args: function(pointer, *args)


def _release(pointer):
    if pointer:
        _slot(pointer, 2, ctypes.c_uint32)()


def _add_ref(pointer):
    _slot(pointer, 1, ctypes.c_uint32)()


def _bstr(text):
    data = text.encode("utf-16-le", "surrogatepass")
    return _platform().SysAllocStringLen(data, len(data) // 2)


def _text(bstr):
    if not bstr:
        return ""
    length = _platform().SysStringLen(bstr)
    return ctypes.string_at(bstr, 2 * length).decode("utf-16-le", "surrogatepass")


def _free_text(bstr):
    text = _text(bstr)
    _platform().SysFreeString(bstr)
    return text


class Error(Exception):
    """A failure the component reported: .code is its error number, .text its text."""

    def __init__(self, code, text):
        super().__init__(f"error {code}: {text}")
        self.code = code
        self.text = text


class Ref:
    """A by-reference event argument: the handler reads and may replace .value."""

    def __init__(self, value):
        self.value = value

    def __repr__(self):
        return f"Ref({self.value!r})"


def _to_variant(value, v):
    p = _platform()
    if isinstance(value, bool):
        v.vt, v.iVal = VT_BOOL, -1 if value else 0
    elif isinstance(value, int):
        if -2 ** 31 <= value < 2 ** 31:
            v.vt, v.lVal = VT_I4, value
        else:
            v.vt, v.llVal = VT_I8, value
    elif isinstance(value, float):
        v.vt, v.dblVal = VT_R8, value
    elif isinstance(value, str):
        v.vt, v.ptr = VT_BSTR, _bstr(value)
    elif isinstance(value, (bytes, bytearray)):
        array = p.SafeArrayCreateVector(VT_UI1, 0, len(value))
        data = ctypes.c_void_p()
        p.SafeArrayAccessData(array, ctypes.byref(data))
        ctypes.memmove(data, bytes(value), len(value))
        p.SafeArrayUnaccessData(array)
        v.vt, v.ptr = VT_ARRAY | VT_UI1, array
    elif isinstance(value, Dispatch):
        _add_ref(value._pointer)
        v.vt, v.ptr = VT_DISPATCH, value._pointer
    elif value is None:
        v.vt = VT_EMPTY
    else:
        raise TypeError(f"bvksftp: no automation form for {type(value).__name__}")


def _from_variant(v):
    vt = v.vt
    if vt & VT_BYREF:
        plain = VARIANT()
        _platform().VariantCopyInd(ctypes.byref(plain), ctypes.byref(v))
        value = _from_variant(plain)
        _platform().VariantClear(ctypes.byref(plain))
        return value
    if vt in (VT_EMPTY, VT_NULL, VT_ERROR):
        return None
    if vt == VT_BOOL:
        return v.iVal != 0
    if vt in (VT_I2,):
        return v.iVal
    if vt in (VT_I4, VT_INT):
        return v.lVal
    if vt in (VT_UI1,):
        return v.bVal
    if vt in (VT_UI2,):
        return v.lVal & 0xFFFF
    if vt in (VT_UI4, VT_UINT):
        return v.lVal & 0xFFFFFFFF
    if vt in (VT_I8, VT_UI8):
        return v.llVal
    if vt in (VT_R8, VT_DATE):
        return v.dblVal
    if vt == VT_R4:
        return v.fltVal
    if vt == VT_BSTR:
        return _text(v.ptr)
    if vt in (VT_DISPATCH, VT_UNKNOWN):
        if not v.ptr:
            return None
        _add_ref(v.ptr)
        return Dispatch(v.ptr)
    if vt == VT_ARRAY | VT_UI1:
        p = _platform()
        low, high = ctypes.c_int32(), ctypes.c_int32()
        p.SafeArrayGetLBound(v.ptr, 1, ctypes.byref(low))
        p.SafeArrayGetUBound(v.ptr, 1, ctypes.byref(high))
        data = ctypes.c_void_p()
        p.SafeArrayAccessData(v.ptr, ctypes.byref(data))
        value = ctypes.string_at(data, high.value - low.value + 1) if data else b""
        p.SafeArrayUnaccessData(v.ptr)
        return value
    raise TypeError(f"bvksftp: variant type {vt} has no Python form")


# ---------------------------------------------------------------------------------------------
# Late binding with type information
# ---------------------------------------------------------------------------------------------

class _Member:
    def __init__(self, name, dispid):
        self.name = name
        self.dispid = dispid
        self.kinds = set()
        self.get_arguments = 0
        self.result = False


def _describe(dispatch_pointer):
    """The members the object's type information lists, by lower-case name."""
    members = {}
    count = ctypes.c_uint32()
    _slot(dispatch_pointer, 3, HRESULT, ctypes.c_void_p)(ctypes.byref(count))
    info = ctypes.c_void_p()
    if count.value == 0 or _slot(dispatch_pointer, 4, HRESULT, ctypes.c_uint32, ctypes.c_uint32,
                                 ctypes.c_void_p)(0, 0, ctypes.byref(info)) != S_OK:
        return members
    while info:
        attributes = ctypes.POINTER(TYPEATTR)()
        _slot(info, 3, HRESULT, ctypes.c_void_p)(ctypes.byref(attributes))
        functions, bases = attributes.contents.cFuncs, attributes.contents.cImplTypes
        _slot(info, 19, None, ctypes.c_void_p)(attributes)
        for index in range(functions):
            description = ctypes.POINTER(FUNCDESC)()
            _slot(info, 5, HRESULT, ctypes.c_uint32, ctypes.c_void_p)(
                index, ctypes.byref(description))
            f = description.contents
            name = ctypes.c_void_p()
            got = ctypes.c_uint32()
            _slot(info, 7, HRESULT, ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint32,
                  ctypes.c_void_p)(f.memid, ctypes.byref(name), 1, ctypes.byref(got))
            text = _free_text(name.value)
            member = members.setdefault(text.lower(), _Member(text, f.memid))
            member.kinds.add(f.invkind)
            if f.invkind == DISPATCH_PROPERTYGET:
                member.get_arguments = f.cParams
            if f.invkind == DISPATCH_METHOD and f.elemdescFunc.tdesc.vt not in (VT_EMPTY, 24):
                member.result = True
            _slot(info, 20, None, ctypes.c_void_p)(description)
        base = ctypes.c_void_p()
        if bases == 1:
            reference = ctypes.c_uint32()
            _slot(info, 8, HRESULT, ctypes.c_uint32, ctypes.c_void_p)(0, ctypes.byref(reference))
            _slot(info, 14, HRESULT, ctypes.c_uint32, ctypes.c_void_p)(
                reference.value, ctypes.byref(base))
        _release(info.value)
        info = base
    return members


class Dispatch:
    """An automation object, its members by name."""

    def __init__(self, pointer):
        object.__setattr__(self, "_pointer", pointer)
        object.__setattr__(self, "_members", _describe(pointer))

    def _invoke(self, member, flags, args, named=None):
        p = _platform()
        count = len(args)
        values = (VARIANT * max(count, 1))()
        # Arguments stand in reverse order: the last one first.
        for i, value in enumerate(reversed(args)):
            _to_variant(value, values[i])
        params = DISPPARAMS(values if count else None, None, count, 0)
        put_id = ctypes.c_int32(DISPID_PROPERTYPUT)
        if named == DISPID_PROPERTYPUT:
            params.rgdispidNamedArgs = ctypes.pointer(put_id)
            params.cNamedArgs = 1
        result = VARIANT()
        exception = EXCEPINFO()
        arg_error = ctypes.c_uint32()
        invoke = _slot(self._pointer, 6, HRESULT, ctypes.c_int32, ctypes.POINTER(GUID),
                       ctypes.c_uint32, ctypes.c_uint16, ctypes.POINTER(DISPPARAMS),
                       ctypes.POINTER(VARIANT), ctypes.POINTER(EXCEPINFO),
                       ctypes.POINTER(ctypes.c_uint32))
        hr = invoke(member.dispid, ctypes.byref(IID_NULL), 0x400, flags, ctypes.byref(params),
                    ctypes.byref(result), ctypes.byref(exception), ctypes.byref(arg_error))
        for i in range(count):
            p.VariantClear(ctypes.byref(values[i]))
        if hr == DISP_E_EXCEPTION:
            text = _free_text(exception.bstrDescription)
            p.SysFreeString(exception.bstrSource)
            p.SysFreeString(exception.bstrHelpFile)
            raise Error(_error_number(exception.scode), text)
        if hr < 0:
            raise Error(_error_number(hr), f"{member.name} failed (status 0x{hr & 0xFFFFFFFF:08X})")
        value = _from_variant(result)
        p.VariantClear(ctypes.byref(result))
        return value

    def _member(self, name):
        member = self._members.get(name.lower())
        if member is None:
            raise AttributeError(f"no member {name}")
        return member

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        member = self._member(name)
        if DISPATCH_PROPERTYGET in member.kinds and member.get_arguments == 0:
            return self._invoke(member, DISPATCH_PROPERTYGET | DISPATCH_METHOD, ())
        kind = DISPATCH_PROPERTYGET if DISPATCH_PROPERTYGET in member.kinds else DISPATCH_METHOD
        return lambda *args: self._call(member, kind, args)

    def _call(self, member, kind, args):
        return self._invoke(member, kind, args)

    def __setattr__(self, name, value):
        member = self._member(name)
        if DISPATCH_PROPERTYPUTREF in member.kinds:
            self._invoke(member, DISPATCH_PROPERTYPUTREF, (value,), DISPID_PROPERTYPUT)
        elif DISPATCH_PROPERTYPUT in member.kinds:
            self._invoke(member, DISPATCH_PROPERTYPUT, (value,), DISPID_PROPERTYPUT)
        else:
            raise AttributeError(f"{member.name} cannot be written")

    def __dir__(self):
        return sorted(m.name for m in self._members.values())

    def __iter__(self):
        """Collections: their items, by index."""
        for index in range(self.Count):
            yield self.Item(index)

    def __len__(self):
        return self.Count

    def close(self):
        pointer = self._pointer
        object.__setattr__(self, "_pointer", None)
        _release(pointer)

    def __del__(self):
        if getattr(self, "_pointer", None):
            self.close()


def _error_number(status):
    status &= 0xFFFFFFFF
    if status & 0xFFFF0000 == 0x800A0000:
        number = status & 0xFFFF
        return number - 0x10000 if number >= 0x8000 else number
    if status == 0xFFFFFFFF:
        return -1
    return status - (1 << 32) if status >= 1 << 31 else status


# ---------------------------------------------------------------------------------------------
# Events
# ---------------------------------------------------------------------------------------------

_QUERY = ctypes.CFUNCTYPE(HRESULT, ctypes.c_void_p, ctypes.POINTER(GUID),
                          ctypes.POINTER(ctypes.c_void_p))
_COUNT = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p)
_TYPE_COUNT = ctypes.CFUNCTYPE(HRESULT, ctypes.c_void_p, ctypes.c_void_p)
_TYPE_INFO = ctypes.CFUNCTYPE(HRESULT, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                              ctypes.c_void_p)
_NAMES = ctypes.CFUNCTYPE(HRESULT, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                          ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p)
_INVOKE = ctypes.CFUNCTYPE(HRESULT, ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p,
                           ctypes.c_uint32, ctypes.c_uint16, ctypes.POINTER(DISPPARAMS),
                           ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)


class _Sink:
    """An event sink: an IDispatch made of Python functions, attached to the component's
    connection point. It lives as long as the Component that made it."""

    def __init__(self, names, handlers):
        self._names = names  # DISPID -> event name
        self._handlers = handlers
        interested = (IID_IDispatch, GUID.parse("00000000-0000-0000-C000-000000000046"),
                      DIID_Events)

        def query(this, iid, out):
            if any(bytes(iid.contents) == bytes(g) for g in interested):
                out[0] = this
                return S_OK
            out[0] = None
            return -2147467262  # E_NOINTERFACE

        self._functions = [_QUERY(query), _COUNT(lambda this: 2), _COUNT(lambda this: 1),
                           _TYPE_COUNT(self._no_type_count), _TYPE_INFO(lambda *a: -2147467263),
                           _NAMES(lambda *a: -2147352570), _INVOKE(self._invoke)]
        self._table = (ctypes.c_void_p * 7)(*[ctypes.cast(f, ctypes.c_void_p)
                                             for f in self._functions])
        self._object = ctypes.c_void_p(ctypes.addressof(self._table))
        self.pointer = ctypes.addressof(self._object)

    @staticmethod
    def _no_type_count(this, count):
        ctypes.cast(count, ctypes.POINTER(ctypes.c_uint32))[0] = 0
        return S_OK

    def _invoke(self, this, dispid, iid, lcid, flags, params, result, exception, arg_error):
        name = self._names.get(dispid)
        handler = self._handlers.get(name)
        if handler is None:
            return S_OK
        p = params.contents
        args = []
        for i in reversed(range(p.cArgs)):
            v = p.rgvarg[i]
            value = _from_variant(v)
            args.append(Ref(value) if v.vt & VT_BYREF else value)
        try:
            handler(*args)
        except Exception as e:  # a handler's failure must not cross into the component
            print(f"bvksftp: {name} handler failed: {e!r}")
            return S_OK
        for i, arg in zip(reversed(range(p.cArgs)), args):
            v = p.rgvarg[i]
            if isinstance(arg, Ref) and v.vt & VT_BYREF:
                _write_back(v, arg.value)
        return S_OK


def _write_back(v, value):
    base = v.vt & ~VT_BYREF
    target = v.ptr
    if base == VT_BOOL:
        ctypes.cast(target, ctypes.POINTER(ctypes.c_int16))[0] = -1 if value else 0
    elif base == VT_I4:
        ctypes.cast(target, ctypes.POINTER(ctypes.c_int32))[0] = int(value)
    elif base == VT_BSTR:
        place = ctypes.cast(target, ctypes.POINTER(ctypes.c_void_p))
        if _text(place[0]) != value:
            _platform().SysFreeString(place[0])
            place[0] = _bstr(str(value))


def _event_names():
    module = load()[0]
    module.DllGetTypeLib.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    library = ctypes.c_void_p()
    module.DllGetTypeLib(ctypes.byref(library))
    info = ctypes.c_void_p()
    _slot(library.value, 6, HRESULT, ctypes.POINTER(GUID), ctypes.c_void_p)(
        ctypes.byref(DIID_Events), ctypes.byref(info))
    names = {}
    attributes = ctypes.POINTER(TYPEATTR)()
    _slot(info.value, 3, HRESULT, ctypes.c_void_p)(ctypes.byref(attributes))
    count = attributes.contents.cFuncs
    _slot(info.value, 19, None, ctypes.c_void_p)(attributes)
    for index in range(count):
        description = ctypes.POINTER(FUNCDESC)()
        _slot(info.value, 5, HRESULT, ctypes.c_uint32, ctypes.c_void_p)(
            index, ctypes.byref(description))
        memid = description.contents.memid
        _slot(info.value, 20, None, ctypes.c_void_p)(description)
        name = ctypes.c_void_p()
        got = ctypes.c_uint32()
        _slot(info.value, 7, HRESULT, ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint32,
              ctypes.c_void_p)(memid, ctypes.byref(name), 1, ctypes.byref(got))
        names[memid] = _free_text(name.value)
    return names


# ---------------------------------------------------------------------------------------------
# The component
# ---------------------------------------------------------------------------------------------

# Methods whose text result the component leaves in ListItem: called in blocking mode, they
# return it.
_RESULT_IN_LIST_ITEM = {"realpath", "listdir", "listnames", "getdata", "getdataat"}


class Component(Dispatch):
    """The bvkSFTP component. Keyword arguments set properties (Hostname=..., Blocking=True).

    As a context manager it connects on entry and disconnects on exit."""

    def __init__(self, **properties):
        module = load()[0]
        factory = ctypes.c_void_p()
        hr = module.DllGetClassObject(ctypes.byref(CLSID_bvkSFTPCom),
                                      ctypes.byref(IID_IClassFactory), ctypes.byref(factory))
        if hr != S_OK:
            raise Error(_error_number(hr), "the module has no component class")
        pointer = ctypes.c_void_p()
        create = _slot(factory.value, 3, HRESULT, ctypes.c_void_p, ctypes.POINTER(GUID),
                       ctypes.POINTER(ctypes.c_void_p))
        hr = create(None, ctypes.byref(IID_IDispatch), ctypes.byref(pointer))
        _release(factory.value)
        if hr != S_OK:
            raise Error(_error_number(hr), "the component could not be created")
        super().__init__(pointer.value)
        object.__setattr__(self, "_handlers", {})
        object.__setattr__(self, "_sink", None)
        object.__setattr__(self, "_cookie", None)
        for name, value in properties.items():
            setattr(self, name, value)

    def _call(self, member, kind, args):
        value = self._invoke(member, kind, args)
        if value is None and member.name.lower() in _RESULT_IN_LIST_ITEM and self.Blocking:
            return self.ListItem
        return value

    def on(self, event, handler):
        """Calls handler(*arguments) for each `event` (its name, e.g. "Done"); by-reference
        arguments arrive as Ref objects whose .value the handler may replace."""
        self._handlers[event] = handler
        if self._sink is None:
            sink = _Sink(_event_names(), self._handlers)
            container = ctypes.c_void_p()
            _slot(self._pointer, 0, HRESULT, ctypes.POINTER(GUID), ctypes.c_void_p)(
                ctypes.byref(IID_IConnectionPointContainer), ctypes.byref(container))
            point = ctypes.c_void_p()
            _slot(container.value, 4, HRESULT, ctypes.POINTER(GUID), ctypes.c_void_p)(
                ctypes.byref(DIID_Events), ctypes.byref(point))
            _release(container.value)
            cookie = ctypes.c_uint32()
            hr = _slot(point.value, 5, HRESULT, ctypes.c_void_p, ctypes.c_void_p)(
                sink.pointer, ctypes.byref(cookie))
            _release(point.value)
            if hr != S_OK:
                raise Error(_error_number(hr), "the event sink was refused")
            object.__setattr__(self, "_sink", sink)
            object.__setattr__(self, "_cookie", cookie.value)
        return handler

    def __enter__(self):
        self.Connect()
        return self

    def __exit__(self, *exc):
        if self._pointer and self.State != 0:
            try:
                self.Disconnect()
            except Error:
                pass
        return False


def pump(timeout=0.0):
    """Dispatches the messages of this thread's loop, waiting up to `timeout` seconds for the
    first one. Returns how many it dispatched."""
    p = _platform()
    message = MSG()
    handled = 0
    if p.BvkWaitMessage(int(timeout * 1000)) == 0:
        return 0
    while p.BvkPeekMessage(ctypes.byref(message), None, 0, 0, PM_REMOVE):
        p.BvkDispatchMessage(ctypes.byref(message))
        handled += 1
    return handled


def run_until(condition, timeout):
    """Pumps the loop until condition() is true; False when `timeout` seconds pass first."""
    deadline = time.monotonic() + timeout
    while not condition():
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        pump(min(left, 0.2))
    return True
