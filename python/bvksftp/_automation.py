"""The automation layer through ctypes: types, named function-table slots, strings, variants,
type information and late-bound objects.

Every interface is described once, slot by slot, with its prototypes; `call(pointer, IFace,
"Method", ...)` finds the slot by name. The members of an object's type are walked from its
type information once per type (objects of one class share their function table, which is the
key) and become a Python class with properties and methods carrying the type information's
names, argument lists and documentation.
"""
from __future__ import annotations

import ctypes
import inspect
import keyword
from typing import Any, Callable, Dict, Optional, Sequence, Tuple

from . import _library

# ---------------------------------------------------------------------------------------------
# Types
# ---------------------------------------------------------------------------------------------

HRESULT = ctypes.c_int32
ULONG = ctypes.c_uint32
UINT = ctypes.c_uint32
PVOID = ctypes.c_void_p

VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_DISPATCH = range(10)
VT_ERROR, VT_BOOL, VT_VARIANT, VT_UNKNOWN = 10, 11, 12, 13
VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT, VT_VOID, VT_HRESULT = range(16, 26)
VT_USERDEFINED = 29
VT_ARRAY, VT_BYREF = 0x2000, 0x4000
DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF = 1, 2, 4, 8
DISPID_PROPERTYPUT = -3
MEMBERID_NIL = -1
PARAMFLAG_FOPT = 0x10
PARAMFLAG_FHASDEFAULT = 0x20
DISP_E_EXCEPTION = -2147352567  # 0x80020009
DISP_E_PARAMNOTFOUND = -2147352572  # 0x80020004
DISP_E_UNKNOWNNAME = -2147352570
E_NOINTERFACE = -2147467262
E_NOTIMPL = -2147467263
S_OK, S_FALSE = 0, 1
LOCALE_USER_DEFAULT = 0x400


class GUID(ctypes.Structure):
    _fields_ = [("Data1", ctypes.c_uint32), ("Data2", ctypes.c_uint16),
                ("Data3", ctypes.c_uint16), ("Data4", ctypes.c_uint8 * 8)]

    @classmethod
    def parse(cls, text: str) -> "GUID":
        h = text.strip("{}").replace("-", "")
        g = cls(int(h[0:8], 16), int(h[8:12], 16), int(h[12:16], 16))
        for i in range(8):
            g.Data4[i] = int(h[16 + 2 * i:18 + 2 * i], 16)
        return g

    def __eq__(self, other: object) -> bool:
        return isinstance(other, GUID) and bytes(self) == bytes(other)

    def __hash__(self) -> int:
        return hash(bytes(self))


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
    _fields_ = [("rgvarg", ctypes.POINTER(VARIANT)),
                ("rgdispidNamedArgs", ctypes.POINTER(ctypes.c_int32)),
                ("cArgs", ctypes.c_uint32), ("cNamedArgs", ctypes.c_uint32)]


class EXCEPINFO(ctypes.Structure):
    _fields_ = [("wCode", ctypes.c_uint16), ("wReserved", ctypes.c_uint16),
                ("bstrSource", ctypes.c_void_p), ("bstrDescription", ctypes.c_void_p),
                ("bstrHelpFile", ctypes.c_void_p), ("dwHelpContext", ctypes.c_uint32),
                ("pvReserved", ctypes.c_void_p), ("pfnDeferredFillIn", ctypes.c_void_p),
                ("scode", ctypes.c_int32)]


class TYPEDESC(ctypes.Structure):
    _fields_ = [("ref", ctypes.c_void_p), ("vt", ctypes.c_uint16)]


class PARAMDESCEX(ctypes.Structure):
    _fields_ = [("cBytes", ctypes.c_uint32), ("varDefaultValue", VARIANT)]


class ELEMDESC(ctypes.Structure):
    _fields_ = [("tdesc", TYPEDESC), ("defaults", ctypes.POINTER(PARAMDESCEX)),
                ("flags", ctypes.c_uint16)]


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


IID_NULL = GUID()
IID_IUnknown = GUID.parse("00000000-0000-0000-C000-000000000046")
IID_IDispatch = GUID.parse("00020400-0000-0000-C000-000000000046")
IID_IClassFactory = GUID.parse("00000001-0000-0000-C000-000000000046")
IID_IConnectionPointContainer = GUID.parse("B196B284-BAB4-101A-B69C-00AA00341D07")
CLSID_bvkSFTPCom = GUID.parse("C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294")
IID_IbvkSFTPCom2 = GUID.parse("BEFC7EAF-7E69-4E46-875E-97938F6C7F37")
DIID_Events = GUID.parse("0B9F4C62-7E1A-4A83-8D5E-C24F91B76A08")
IID_ISftpItem = GUID.parse("8E1D3F76-C42A-4B09-95E3-0A6C7D2B18F5")
IID_ISftpItems = GUID.parse("1C5B9E24-D83F-4A76-B0A2-6F4E8C1D9357")

# ---------------------------------------------------------------------------------------------
# Function tables, slot by slot
# ---------------------------------------------------------------------------------------------


class Interface:
    """An interface's function table: each method's slot number and prototype, by name."""

    def __init__(self, name: str, base: Optional["Interface"], *methods: Tuple[Any, ...]):
        self.name = name
        self.slots: Dict[str, Tuple[int, Any]] = dict(base.slots) if base else {}
        for method, result, *arguments in methods:
            prototype = ctypes.CFUNCTYPE(result, PVOID, *arguments)
            self.slots[method] = (len(self.slots), prototype)


IUnknown = Interface("IUnknown", None, ("QueryInterface", HRESULT, PVOID, PVOID),
                     ("AddRef", ULONG), ("Release", ULONG))
IDispatch = Interface(
    "IDispatch", IUnknown, ("GetTypeInfoCount", HRESULT, PVOID),
    ("GetTypeInfo", HRESULT, UINT, ctypes.c_uint32, PVOID),
    ("GetIDsOfNames", HRESULT, PVOID, PVOID, UINT, ctypes.c_uint32, PVOID),
    ("Invoke", HRESULT, ctypes.c_int32, PVOID, ctypes.c_uint32, ctypes.c_uint16,
     ctypes.POINTER(DISPPARAMS), ctypes.POINTER(VARIANT), ctypes.POINTER(EXCEPINFO),
     ctypes.POINTER(ctypes.c_uint32)))
ITypeInfo = Interface(
    "ITypeInfo", IUnknown, ("GetTypeAttr", HRESULT, PVOID), ("GetTypeComp", HRESULT, PVOID),
    ("GetFuncDesc", HRESULT, UINT, PVOID), ("GetVarDesc", HRESULT, UINT, PVOID),
    ("GetNames", HRESULT, ctypes.c_int32, PVOID, UINT, PVOID),
    ("GetRefTypeOfImplType", HRESULT, UINT, PVOID), ("GetImplTypeFlags", HRESULT, UINT, PVOID),
    ("GetIDsOfNames", HRESULT, PVOID, UINT, PVOID),
    ("Invoke", HRESULT, PVOID, ctypes.c_int32, ctypes.c_uint16, PVOID, PVOID, PVOID, PVOID),
    ("GetDocumentation", HRESULT, ctypes.c_int32, PVOID, PVOID, PVOID, PVOID),
    ("GetDllEntry", HRESULT, ctypes.c_int32, ctypes.c_int, PVOID, PVOID, PVOID),
    ("GetRefTypeInfo", HRESULT, ctypes.c_uint32, PVOID),
    ("AddressOfMember", HRESULT, ctypes.c_int32, ctypes.c_int, PVOID),
    ("CreateInstance", HRESULT, PVOID, PVOID, PVOID), ("GetMops", HRESULT, ctypes.c_int32, PVOID),
    ("GetContainingTypeLib", HRESULT, PVOID, PVOID), ("ReleaseTypeAttr", None, PVOID),
    ("ReleaseFuncDesc", None, PVOID), ("ReleaseVarDesc", None, PVOID))
ITypeLib = Interface(
    "ITypeLib", IUnknown, ("GetTypeInfoCount", UINT), ("GetTypeInfo", HRESULT, UINT, PVOID),
    ("GetTypeInfoType", HRESULT, UINT, PVOID), ("GetTypeInfoOfGuid", HRESULT, PVOID, PVOID))
IClassFactory = Interface("IClassFactory", IUnknown,
                          ("CreateInstance", HRESULT, PVOID, PVOID, PVOID),
                          ("LockServer", HRESULT, ctypes.c_int))
IConnectionPointContainer = Interface("IConnectionPointContainer", IUnknown,
                                      ("EnumConnectionPoints", HRESULT, PVOID),
                                      ("FindConnectionPoint", HRESULT, PVOID, PVOID))
IConnectionPoint = Interface("IConnectionPoint", IUnknown,
                             ("GetConnectionInterface", HRESULT, PVOID),
                             ("GetConnectionPointContainer", HRESULT, PVOID),
                             ("Advise", HRESULT, PVOID, PVOID), ("Unadvise", HRESULT, ULONG))

# The listing's item objects, read early-bound: a listing of many entries would otherwise make
# one late-bound call per value.
ISftpItem = Interface("ISftpItem", IDispatch, ("get_Name", HRESULT, PVOID),
                      ("get_AdditionalName", HRESULT, PVOID), ("get_SizeLo", HRESULT, PVOID),
                      ("get_SizeHi", HRESULT, PVOID), ("get_Permissions", HRESULT, PVOID),
                      ("get_AccessTime", HRESULT, PVOID), ("get_ModificationTime", HRESULT, PVOID),
                      ("get_Uid", HRESULT, PVOID), ("get_Gid", HRESULT, PVOID))
ISftpItems = Interface("ISftpItems", IDispatch, ("get_Count", HRESULT, PVOID),
                       ("get_Item", HRESULT, ctypes.c_int16, PVOID),
                       ("get__NewEnum", HRESULT, PVOID))

_functions: Dict[Tuple[int, int], Any] = {}


def call(pointer: int, interface: Interface, method: str, *args: Any) -> Any:
    """Calls `method` of `interface` on the object at `pointer`."""
    index, prototype = interface.slots[method]
    table = ctypes.cast(pointer, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p)))[0]
    address = table[index]
    function = _functions.get((id(prototype), address))
    if function is None:
        function = _functions[(id(prototype), address)] = prototype(address)
    return function(pointer, *args)


def table_of(pointer: int) -> int:
    """The address of an object's function table: the same for every object of its class."""
    return ctypes.cast(pointer, ctypes.POINTER(ctypes.c_void_p))[0] or 0


def release(pointer: Optional[int]) -> None:
    if pointer:
        call(pointer, IUnknown, "Release")


def add_ref(pointer: int) -> None:
    call(pointer, IUnknown, "AddRef")


def query(pointer: int, iid: GUID) -> Optional[int]:
    out = ctypes.c_void_p()
    if call(pointer, IUnknown, "QueryInterface", ctypes.byref(iid), ctypes.byref(out)) != S_OK:
        return None
    return out.value


# ---------------------------------------------------------------------------------------------
# Strings and variants
# ---------------------------------------------------------------------------------------------
# Text crosses as UTF-16 with lone surrogates passed through: the runtime carries a byte that is
# not UTF-8 as U+DC00 + byte, which is Python's own surrogateescape form, so a name a server
# sends in another encoding reaches Python as os.fsdecode would give it and goes back unchanged.


def bstr(text: str) -> int:
    data = text.encode("utf-16-le", "surrogatepass")
    return _library.platform().SysAllocStringLen(data, len(data) // 2)


def text_of(value: Optional[int]) -> str:
    if not value:
        return ""
    length = _library.platform().SysStringLen(value)
    return ctypes.string_at(value, 2 * length).decode("utf-16-le", "surrogatepass")


def take_text(value: Optional[int]) -> str:
    text = text_of(value)
    if value:
        _library.platform().SysFreeString(value)
    return text


class Missing:
    """An optional argument left out: the member takes its default."""

    def __repr__(self) -> str:
        return "MISSING"


MISSING = Missing()


def to_variant(value: Any, v: VARIANT) -> None:
    p = _library.platform()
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
        v.vt, v.ptr = VT_BSTR, bstr(value)
    elif isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
        array = p.SafeArrayCreateVector(VT_UI1, 0, len(data))
        place = ctypes.c_void_p()
        p.SafeArrayAccessData(array, ctypes.byref(place))
        ctypes.memmove(place, data, len(data))
        p.SafeArrayUnaccessData(array)
        v.vt, v.ptr = VT_ARRAY | VT_UI1, array
    elif isinstance(value, Dispatch):
        add_ref(value._pointer)
        v.vt, v.ptr = VT_DISPATCH, value._pointer
    elif isinstance(value, Missing):
        v.vt, v.lVal = VT_ERROR, DISP_E_PARAMNOTFOUND
    elif value is None:
        v.vt = VT_EMPTY
    else:
        raise TypeError(f"bvksftp: no automation form for {type(value).__name__}")


def from_variant(v: VARIANT) -> Any:
    vt = v.vt
    p = _library.platform()
    if vt & VT_BYREF:
        plain = VARIANT()
        p.VariantCopyInd(ctypes.byref(plain), ctypes.byref(v))
        value = from_variant(plain)
        p.VariantClear(ctypes.byref(plain))
        return value
    if vt in (VT_EMPTY, VT_NULL, VT_ERROR):
        return None
    if vt == VT_BOOL:
        return v.iVal != 0
    if vt == VT_I2:
        return v.iVal
    if vt in (VT_I4, VT_INT):
        return v.lVal
    if vt == VT_UI1:
        return v.bVal
    if vt == VT_UI2:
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
        return text_of(v.ptr)
    if vt in (VT_DISPATCH, VT_UNKNOWN):
        if not v.ptr:
            return None
        add_ref(v.ptr)
        return Dispatch.wrap(v.ptr)
    if vt == VT_ARRAY | VT_UI1:
        low, high = ctypes.c_int32(), ctypes.c_int32()
        p.SafeArrayGetLBound(v.ptr, 1, ctypes.byref(low))
        p.SafeArrayGetUBound(v.ptr, 1, ctypes.byref(high))
        place = ctypes.c_void_p()
        p.SafeArrayAccessData(v.ptr, ctypes.byref(place))
        value = ctypes.string_at(place, high.value - low.value + 1) if place else b""
        p.SafeArrayUnaccessData(v.ptr)
        return value
    raise TypeError(f"bvksftp: variant type {vt} has no Python form")


def error_number(status: int) -> int:
    """The component's error number in a failing status (0x800A0000 | number)."""
    status &= 0xFFFFFFFF
    if status & 0xFFFF0000 == 0x800A0000:
        number = status & 0xFFFF
        return number - 0x10000 if number >= 0x8000 else number
    if status == 0xFFFFFFFF:
        return -1
    return status - (1 << 32) if status >= 1 << 31 else status


# ---------------------------------------------------------------------------------------------
# Type information
# ---------------------------------------------------------------------------------------------

_PYTHON_TYPES = {VT_BOOL: "bool", VT_I2: "int", VT_I4: "int", VT_I8: "int", VT_UI1: "int",
                 VT_UI2: "int", VT_UI4: "int", VT_INT: "int", VT_UINT: "int", VT_R4: "float",
                 VT_R8: "float", VT_DATE: "float", VT_BSTR: "str", VT_DISPATCH: "Dispatch",
                 VT_USERDEFINED: "int", VT_VARIANT: "Any"}


class Parameter:
    def __init__(self, name: str, vt: int, optional: bool, default: Any):
        self.name = name
        self.vt = vt
        self.optional = optional
        self.default = default


class Member:
    """One member as the type information lists it."""

    def __init__(self, name: str, dispid: int):
        self.name = name
        self.dispid = dispid
        self.kinds: set = set()
        self.parameters: Sequence[Parameter] = ()
        self.result_vt = VT_EMPTY
        self.doc = ""

    @property
    def is_property(self) -> bool:
        return DISPATCH_PROPERTYGET in self.kinds and not self.parameters

    @property
    def writable(self) -> bool:
        return bool(self.kinds & {DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF})


class TypeDescription:
    """The members of one interface (with its bases), by lower-case name, and its own text."""

    def __init__(self, name: str, doc: str, members: Dict[str, Member]):
        self.name = name
        self.doc = doc
        self.members = members
        self.by_dispid = {m.dispid: m for m in members.values()}


def _attributes(info: int) -> Tuple[GUID, int, int]:
    attributes = ctypes.POINTER(TYPEATTR)()
    call(info, ITypeInfo, "GetTypeAttr", ctypes.byref(attributes))
    a = attributes.contents
    result = (GUID.from_buffer_copy(a.guid), a.cFuncs, a.cImplTypes)
    call(info, ITypeInfo, "ReleaseTypeAttr", attributes)
    return result


def _documentation(info: int, memid: int) -> Tuple[str, str]:
    name, doc = ctypes.c_void_p(), ctypes.c_void_p()
    if call(info, ITypeInfo, "GetDocumentation", memid, ctypes.byref(name), ctypes.byref(doc),
            None, None) != S_OK:
        return "", ""
    return take_text(name.value), take_text(doc.value)


def _names(info: int, memid: int, capacity: int) -> Sequence[str]:
    names = (ctypes.c_void_p * capacity)()
    got = ctypes.c_uint32()
    call(info, ITypeInfo, "GetNames", memid, names, capacity, ctypes.byref(got))
    return [take_text(names[i]) for i in range(got.value)]


def _default_of(element: ELEMDESC) -> Any:
    if element.flags & PARAMFLAG_FHASDEFAULT and element.defaults:
        try:
            return from_variant(element.defaults.contents.varDefaultValue)
        except TypeError:
            return MISSING
    return MISSING


def describe_type_info(info: int) -> TypeDescription:
    """Walks one interface's type information and its bases. Takes over `info`'s reference."""
    members: Dict[str, Member] = {}
    own_name, own_doc = _documentation(info, MEMBERID_NIL)
    while info:
        _, functions, bases = _attributes(info)
        for index in range(functions):
            description = ctypes.POINTER(FUNCDESC)()
            call(info, ITypeInfo, "GetFuncDesc", index, ctypes.byref(description))
            f = description.contents
            names = _names(info, f.memid, f.cParams + 1)
            member = members.get(names[0].lower())
            if member is None:
                member = members[names[0].lower()] = Member(names[0], f.memid)
                member.doc = _documentation(info, f.memid)[1]
            member.kinds.add(f.invkind)
            if f.invkind in (DISPATCH_METHOD, DISPATCH_PROPERTYGET):
                parameters = []
                for i in range(f.cParams):
                    e = f.lprgelemdescParam[i]
                    optional = bool(e.flags & (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT))
                    name = names[i + 1] if i + 1 < len(names) else f"arg{i}"
                    parameters.append(Parameter(name, e.tdesc.vt, optional, _default_of(e)))
                member.parameters = parameters
                member.result_vt = f.elemdescFunc.tdesc.vt
            call(info, ITypeInfo, "ReleaseFuncDesc", description)
        base = ctypes.c_void_p()
        if bases == 1:
            reference = ctypes.c_uint32()
            call(info, ITypeInfo, "GetRefTypeOfImplType", 0, ctypes.byref(reference))
            call(info, ITypeInfo, "GetRefTypeInfo", reference.value, ctypes.byref(base))
        release(info)
        info = base.value
    return TypeDescription(own_name, own_doc, members)


def describe_object(pointer: int) -> Optional[TypeDescription]:
    count = ctypes.c_uint32()
    call(pointer, IDispatch, "GetTypeInfoCount", ctypes.byref(count))
    info = ctypes.c_void_p()
    if count.value == 0 or call(pointer, IDispatch, "GetTypeInfo", 0, 0,
                                ctypes.byref(info)) != S_OK or not info.value:
        return None
    return describe_type_info(info.value)


# ---------------------------------------------------------------------------------------------
# Late-bound objects
# ---------------------------------------------------------------------------------------------


class AutomationError(Exception):
    """Raised by Dispatch when a member fails; the package turns it into bvksftp.Error."""

    def __init__(self, code: int, text: str):
        super().__init__(code, text)
        self.code = code
        self.text = text


def _signature(member: Member, skip_first: bool = True) -> inspect.Signature:
    parameters = [inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)]
    taken = {"self"}
    # A required argument after optional ones (GetDataAt's Size) makes those positional too.
    required = [i for i, p in enumerate(member.parameters) if not p.optional]
    last_required = required[-1] if required else -1
    for index, p in enumerate(member.parameters):
        name = p.name if p.name.isidentifier() and not keyword.iskeyword(p.name) else p.name + "_"
        while name in taken:
            name += "_"
        taken.add(name)
        default = inspect.Parameter.empty
        if p.optional and index > last_required:
            default = None if isinstance(p.default, Missing) else p.default
        annotation = _PYTHON_TYPES.get(p.vt & ~VT_BYREF, "Any")
        parameters.append(inspect.Parameter(name, inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                            default=default, annotation=annotation))
    returns = _PYTHON_TYPES.get(member.result_vt, "Any")
    if member.result_vt in (VT_EMPTY, VT_VOID, VT_HRESULT):
        returns = "Any"
    return inspect.Signature(parameters, return_annotation=returns)


def _make_method(member: Member) -> Callable[..., Any]:
    kind = DISPATCH_PROPERTYGET if DISPATCH_PROPERTYGET in member.kinds else DISPATCH_METHOD
    count = len(member.parameters)

    def method(self: "Dispatch", *args: Any, **named: Any) -> Any:
        if named:
            args = self._arrange(member, args, named)
        if len(args) > count:
            raise TypeError(f"{member.name} takes at most {count} arguments ({len(args)} given)")
        optional = [p.optional for p in member.parameters]
        return self._call(member, kind, tuple(MISSING if a is None and optional[i] else a
                                              for i, a in enumerate(args)))

    method.__name__ = member.name
    method.__qualname__ = member.name
    method.__doc__ = member.doc
    method.__signature__ = _signature(member)  # type: ignore[attr-defined]
    return method


def _make_property(member: Member) -> property:
    def get(self: "Dispatch") -> Any:
        return self._invoke(member, DISPATCH_PROPERTYGET | DISPATCH_METHOD, ())

    def put(self: "Dispatch", value: Any) -> None:
        self._put(member, value)

    return property(get, put if member.writable else None, doc=member.doc)


_classes: Dict[Tuple[type, int], type] = {}


def _typed_class(base: type, pointer: int) -> Tuple[type, Optional[TypeDescription]]:
    """The Python class of the object at `pointer`: `base` with the members of its type,
    made once per function table."""
    key = (base, table_of(pointer))
    made = _classes.get(key)
    if made is None:
        description = describe_object(pointer)
        namespace: Dict[str, Any] = {"_description": description, "__module__": base.__module__}
        if description is not None:
            namespace["__doc__"] = description.doc or base.__doc__
            for member in description.members.values():
                if member.name.startswith("_") or hasattr(base, member.name):
                    continue
                namespace[member.name] = (_make_property(member) if member.is_property
                                          else _make_method(member))
        name = description.name.lstrip("I") if description and description.name else base.__name__
        made = _classes[key] = type(name if base is Dispatch else base.__name__, (base,),
                                    namespace)
    return made, made._description  # type: ignore[attr-defined]


class Dispatch:
    """An automation object: its members by name, as its type information lists them (names
    compare without regard to case)."""

    _description: Optional[TypeDescription] = None

    def __init__(self, pointer: int):
        cls, description = _typed_class(type(self), pointer)
        object.__setattr__(self, "__class__", cls)
        object.__setattr__(self, "_pointer", pointer)

    @classmethod
    def wrap(cls, pointer: int) -> "Dispatch":
        return cls(pointer)

    # The members' calls -------------------------------------------------------------------

    def _raise(self, code: int, text: str) -> None:
        raise AutomationError(code, text)

    def _invoke(self, member: Member, flags: int, args: Sequence[Any],
                named: Optional[int] = None) -> Any:
        p = _library.platform()
        count = len(args)
        values = (VARIANT * max(count, 1))()
        # Arguments stand in reverse order: the last one first.
        try:
            for i, value in enumerate(reversed(args)):
                to_variant(value, values[i])
        except TypeError:
            for i in range(count):
                p.VariantClear(ctypes.byref(values[i]))
            raise
        params = DISPPARAMS(values if count else None, None, count, 0)
        put_id = ctypes.c_int32(DISPID_PROPERTYPUT)
        if named == DISPID_PROPERTYPUT:
            params.rgdispidNamedArgs = ctypes.pointer(put_id)
            params.cNamedArgs = 1
        result = VARIANT()
        exception = EXCEPINFO()
        arg_error = ctypes.c_uint32()
        hr = call(self._pointer, IDispatch, "Invoke", member.dispid, ctypes.byref(IID_NULL),
                  LOCALE_USER_DEFAULT, flags, ctypes.byref(params), ctypes.byref(result),
                  ctypes.byref(exception), ctypes.byref(arg_error))
        for i in range(count):
            p.VariantClear(ctypes.byref(values[i]))
        if hr == DISP_E_EXCEPTION:
            text = take_text(exception.bstrDescription)
            p.SysFreeString(exception.bstrSource)
            p.SysFreeString(exception.bstrHelpFile)
            self._raise(error_number(exception.scode), text)
        if hr < 0:
            self._raise(error_number(hr),
                        f"{member.name} failed (status 0x{hr & 0xFFFFFFFF:08X})")
        value = from_variant(result)
        p.VariantClear(ctypes.byref(result))
        return value

    def _call(self, member: Member, kind: int, args: Sequence[Any]) -> Any:
        return self._invoke(member, kind, args)

    def _put(self, member: Member, value: Any) -> None:
        if DISPATCH_PROPERTYPUTREF in member.kinds:
            self._invoke(member, DISPATCH_PROPERTYPUTREF, (value,), DISPID_PROPERTYPUT)
        elif DISPATCH_PROPERTYPUT in member.kinds:
            self._invoke(member, DISPATCH_PROPERTYPUT, (value,), DISPID_PROPERTYPUT)
        else:
            raise AttributeError(f"{member.name} cannot be written")

    @staticmethod
    def _arrange(member: Member, args: Sequence[Any], named: Dict[str, Any]) -> Tuple[Any, ...]:
        """Positional arguments with the named ones placed where the member lists them."""
        slots = list(args) + [None] * (len(member.parameters) - len(args))
        for key, value in named.items():
            for i, p in enumerate(member.parameters):
                if p.name.lower() == key.lower().rstrip("_"):
                    slots[i] = value
                    break
            else:
                raise TypeError(f"{member.name} has no argument {key}")
        while slots and slots[-1] is None:
            slots.pop()
        return tuple(slots)

    # Case-insensitive access --------------------------------------------------------------

    def _member(self, name: str) -> Member:
        description = self._description
        member = description.members.get(name.lower()) if description else None
        if member is None:
            raise AttributeError(f"{type(self).__name__} has no member {name}")
        return member

    def __getattr__(self, name: str) -> Any:
        if name.startswith("_"):
            raise AttributeError(name)
        member = self._member(name)
        return getattr(self, member.name)

    def __setattr__(self, name: str, value: Any) -> None:
        if name.startswith("_"):
            object.__setattr__(self, name, value)
            return
        self._put(self._member(name), value)

    def __dir__(self) -> Sequence[str]:
        names = set(super().__dir__())
        if self._description:
            names.update(m.name for m in self._description.members.values())
        return sorted(names)

    # Collections --------------------------------------------------------------------------

    def __iter__(self) -> Any:
        """Collections: their items, by index."""
        for index in range(self.Count):  # type: ignore[attr-defined]
            yield self.Item(index)  # type: ignore[attr-defined]

    def __len__(self) -> int:
        return self.Count  # type: ignore[attr-defined]

    def release(self) -> None:
        """Gives up this object's reference now rather than when Python collects it."""
        pointer = self.__dict__.get("_pointer")
        object.__setattr__(self, "_pointer", None)
        release(pointer)

    close = release

    def __del__(self) -> None:
        if self.__dict__.get("_pointer"):
            self.release()
