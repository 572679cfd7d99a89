"""Finding and loading the component module and the runtime it runs on.

The module is looked for, in this order: BVKSFTP_MODULE when it is set (to try another build);
the library folder that `cmake --install` or `pip install` recorded beside this package (first
as a path relative to the package, so a moved install tree still works, then as written); the
system loader's search for the soname; the build folder of the source tree this package sits
in.
"""
from __future__ import annotations

import ctypes
import os
import pathlib
from typing import List, Optional, Tuple

SONAME = "libbvkSFTP.so.3"
PLATFORM_SONAME = "libbvkplatform.so.3"

_loaded: Optional[Tuple[ctypes.CDLL, ctypes.CDLL]] = None


def _recorded_folders() -> List[pathlib.Path]:
    here = pathlib.Path(__file__).resolve().parent
    try:
        from . import _installed  # type: ignore[attr-defined]
    except ImportError:
        return []
    folders = []
    relative = getattr(_installed, "LIBDIR_FROM_PACKAGE", "")
    if relative:
        folders.append((here / relative).resolve())
    absolute = getattr(_installed, "LIBDIR", "")
    if absolute:
        folders.append(pathlib.Path(absolute))
    return folders


def candidates() -> List[str]:
    """Where the module is looked for, in order."""
    chosen = os.environ.get("BVKSFTP_MODULE")
    if chosen:
        return [chosen]
    found = [str(folder / SONAME) for folder in _recorded_folders()
             if (folder / SONAME).exists()]
    found.append(SONAME)
    built = pathlib.Path(__file__).resolve().parent.parent.parent / "build" / SONAME
    if built.exists():
        found.append(str(built))
    return found


def _declare(platform: ctypes.CDLL, module: ctypes.CDLL) -> None:
    from ._automation import VARIANT, GUID  # the types the declarations name

    v = ctypes.c_void_p
    declarations = {
        "SysAllocStringLen": (v, [ctypes.c_char_p, ctypes.c_uint32]),
        "SysStringLen": (ctypes.c_uint32, [v]),
        "SysFreeString": (None, [v]),
        "VariantClear": (ctypes.c_int32, [ctypes.POINTER(VARIANT)]),
        "VariantInit": (None, [ctypes.POINTER(VARIANT)]),
        "VariantCopyInd": (ctypes.c_int32, [ctypes.POINTER(VARIANT), ctypes.POINTER(VARIANT)]),
        "SafeArrayCreateVector": (v, [ctypes.c_uint16, ctypes.c_int32, ctypes.c_uint32]),
        "SafeArrayAccessData": (ctypes.c_int32, [v, ctypes.POINTER(v)]),
        "SafeArrayUnaccessData": (ctypes.c_int32, [v]),
        "SafeArrayGetUBound": (ctypes.c_int32, [v, ctypes.c_uint32,
                                                ctypes.POINTER(ctypes.c_int32)]),
        "SafeArrayGetLBound": (ctypes.c_int32, [v, ctypes.c_uint32,
                                                ctypes.POINTER(ctypes.c_int32)]),
        "BvkPeekMessage": (ctypes.c_int, [v, v, ctypes.c_uint32, ctypes.c_uint32,
                                          ctypes.c_uint32]),
        "BvkDispatchMessage": (ctypes.c_ssize_t, [v]),
        "BvkWaitMessage": (ctypes.c_int, [ctypes.c_int]),
    }
    for name, (result, arguments) in declarations.items():
        function = getattr(platform, name)
        function.restype, function.argtypes = result, arguments
    module.DllGetClassObject.argtypes = [ctypes.POINTER(GUID), ctypes.POINTER(GUID),
                                         ctypes.POINTER(v)]
    module.DllGetClassObject.restype = ctypes.c_int32
    module.DllGetTypeLib.argtypes = [ctypes.POINTER(v)]
    module.DllGetTypeLib.restype = ctypes.c_int32


def load() -> Tuple[ctypes.CDLL, ctypes.CDLL]:
    """The module and the platform runtime, loaded once."""
    global _loaded
    if _loaded is None:
        errors = []
        for candidate in candidates():
            try:
                module = ctypes.CDLL(candidate)
                break
            except OSError as e:
                errors.append(str(e))
        else:
            raise OSError("bvksftp: the component module was not found: " + "; ".join(errors))
        # The runtime is loaded already, as the module's dependency: its soname finds it.
        platform = ctypes.CDLL(PLATFORM_SONAME)
        _declare(platform, module)
        _loaded = (module, platform)
    return _loaded


def module() -> ctypes.CDLL:
    return load()[0]


def platform() -> ctypes.CDLL:
    return load()[1]


def path() -> str:
    """The file the module was loaded from."""
    load()

    class DlInfo(ctypes.Structure):
        _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                    ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]

    libdl = ctypes.CDLL(None)
    info = DlInfo()
    address = ctypes.cast(module().DllGetClassObject, ctypes.c_void_p)
    libdl.dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
    if libdl.dladdr(address, ctypes.byref(info)) and info.dli_fname:
        return os.path.realpath(os.fsdecode(info.dli_fname))
    return ""
