"""Builds and installs the bvksftp package with the standard library alone.

As pip's build backend (pyproject.toml) it makes the wheel, the source archive and the
editable wheel, so `pip install ./python` works offline in a fresh virtual environment that
has no setuptools or wheel. The library folder the package should load the component from is
recorded in the package (bvksftp/_installed.py): `--config-settings libdir=DIR` chooses it,
else pkg-config's bvksftp libdir where pkg-config knows one.

As a program it is what `cmake --install` runs:

    bvksftp_build.py install --prefix PREFIX --libdir LIBDIR [--site-dir DIR] [--destdir D]

installs the package for the interpreter that runs it (or, when PREFIX is a virtual
environment, for that environment's interpreter) with the installed library folder recorded.
"""
from __future__ import annotations

import argparse
import base64
import hashlib
import io
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import time
import zipfile
from typing import Dict, List, Optional, Tuple

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent  # python/
PACKAGE = SOURCE / "bvksftp"
NAME = "bvksftp"
VERSION = "3.2.0"
TAG = "py3-none-any"
DIST_INFO = f"{NAME}-{VERSION}.dist-info"

METADATA = f"""Metadata-Version: 2.1
Name: {NAME}
Version: {VERSION}
Summary: SFTP client for Python on the bvkSFTP component
License: MIT
Classifier: License :: OSI Approved :: MIT License
Classifier: Programming Language :: Python :: 3
Classifier: Operating System :: POSIX :: Linux
Classifier: Framework :: AsyncIO
Classifier: Typing :: Typed
Requires-Python: >=3.9
"""


def _license() -> Optional[bytes]:
    for candidate in (SOURCE / "LICENSE", SOURCE.parent / "LICENSE"):
        if candidate.is_file():
            return candidate.read_bytes()
    return None


def _metadata() -> bytes:
    text = METADATA
    if _license() is not None:
        text += "License-File: LICENSE\n"
    return text.encode()


def _package_files() -> List[Tuple[str, bytes]]:
    """The package's files as (path in the wheel, contents), without a recorded library folder
    of this source tree's own."""
    files = []
    for path in sorted(PACKAGE.rglob("*")):
        if (path.is_file() and "__pycache__" not in path.parts and path.suffix != ".pyc"
                and path.name != "_installed.py"):
            files.append((f"{NAME}/{path.relative_to(PACKAGE).as_posix()}", path.read_bytes()))
    return files


def installed_module(libdir: str, libdir_from_package: str = "") -> bytes:
    return (f'"""Written at install time: where the component library was installed."""\n'
            f"LIBDIR = {libdir!r}\nLIBDIR_FROM_PACKAGE = {libdir_from_package!r}\n").encode()


def _pkg_config_libdir() -> str:
    try:
        result = subprocess.run(["pkg-config", "--variable=libdir", "bvksftp"],
                                capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return ""
    return result.stdout.strip() if result.returncode == 0 else ""


def _chosen_libdir(config_settings: Optional[Dict[str, str]]) -> str:
    chosen = (config_settings or {}).get("libdir", "")
    return os.path.abspath(chosen) if chosen else _pkg_config_libdir()


def _dist_info(installer: Optional[str]) -> List[Tuple[str, bytes]]:
    info = [(f"{DIST_INFO}/METADATA", _metadata()),
            (f"{DIST_INFO}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: bvksftp_build\n"
                                    f"Root-Is-Purelib: true\nTag: {TAG}\n").encode())]
    license_text = _license()
    if license_text is not None:
        info.append((f"{DIST_INFO}/LICENSE", license_text))
    if installer:
        info.append((f"{DIST_INFO}/INSTALLER", f"{installer}\n".encode()))
    return info


def _record(files: List[Tuple[str, bytes]]) -> Tuple[str, bytes]:
    lines = []
    for name, data in files:
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        lines.append(f"{name},sha256={digest},{len(data)}")
    lines.append(f"{DIST_INFO}/RECORD,,")
    return f"{DIST_INFO}/RECORD", ("\n".join(lines) + "\n").encode()


def _write_wheel(directory: str, files: List[Tuple[str, bytes]]) -> str:
    files = files + _dist_info(None)
    files.append(_record(files))
    name = f"{NAME}-{VERSION}-{TAG}.whl"
    stamp = time.gmtime(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")))[:6]
    with zipfile.ZipFile(os.path.join(directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files:
            entry = zipfile.ZipInfo(path, date_time=stamp)
            entry.external_attr = 0o644 << 16
            wheel.writestr(entry, data, zipfile.ZIP_DEFLATED)
    return name


# The build backend's hooks -------------------------------------------------------------------


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, str]] = None) -> List[str]:
    return []


get_requires_for_build_sdist = get_requires_for_build_wheel
get_requires_for_build_editable = get_requires_for_build_wheel


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[Dict[str, str]] = None) -> str:
    target = pathlib.Path(metadata_directory) / DIST_INFO
    target.mkdir(parents=True, exist_ok=True)
    for path, data in _dist_info(None):
        (pathlib.Path(metadata_directory) / path).write_bytes(data)
    return DIST_INFO


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory: str, config_settings: Optional[Dict[str, str]] = None,
                metadata_directory: Optional[str] = None) -> str:
    files = _package_files()
    libdir = _chosen_libdir(config_settings)
    if libdir:
        files.append((f"{NAME}/_installed.py", installed_module(libdir)))
    return _write_wheel(wheel_directory, files)


def build_editable(wheel_directory: str, config_settings: Optional[Dict[str, str]] = None,
                   metadata_directory: Optional[str] = None) -> str:
    """A wheel whose .pth file puts this source folder on the path."""
    return _write_wheel(wheel_directory, [(f"_{NAME}_editable.pth", f"{SOURCE}\n".encode())])


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, str]] = None) -> str:
    base = f"{NAME}-{VERSION}"
    name = f"{base}.tar.gz"
    members = [(f"{base}/{path}", data) for path, data in _package_files()]
    for extra in ("pyproject.toml", "build_backend/bvksftp_build.py"):
        members.append((f"{base}/{extra}", (SOURCE / extra).read_bytes()))
    license_text = _license()
    if license_text is not None:
        members.append((f"{base}/LICENSE", license_text))
    members.append((f"{base}/PKG-INFO", _metadata()))
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as archive:
        for path, data in members:
            entry = tarfile.TarInfo(path)
            entry.size = len(data)
            entry.mode = 0o644
            archive.addfile(entry, io.BytesIO(data))
    return name


# cmake --install -------------------------------------------------------------------------------


def site_dir_for(prefix: pathlib.Path) -> pathlib.Path:
    """Where a package under `prefix` is found by its interpreter: a virtual environment's own
    folder; the distribution's folder for that prefix when the interpreter searches one (Debian
    looks in PREFIX/lib/python3.X/dist-packages for /usr/local); else the standard one."""
    if (prefix / "pyvenv.cfg").exists():
        interpreter = prefix / "bin" / "python3"
        result = subprocess.run([str(interpreter), "-c",
                                 "import sysconfig; print(sysconfig.get_path('purelib'))"],
                                capture_output=True, text=True, timeout=60, check=True)
        return pathlib.Path(result.stdout.strip())
    version = f"python{sys.version_info[0]}.{sys.version_info[1]}"
    distribution = prefix / "lib" / version / "dist-packages"
    if str(distribution) in sys.path:
        return distribution
    import sysconfig

    return pathlib.Path(sysconfig.get_path("purelib", "posix_prefix",
                                           vars={"base": str(prefix),
                                                 "platbase": str(prefix)}))


def install(prefix: pathlib.Path, libdir: pathlib.Path, site_dir: Optional[pathlib.Path],
            destdir: str) -> pathlib.Path:
    site = site_dir if site_dir is not None else site_dir_for(prefix)
    if not site.is_absolute():
        site = prefix / site
    relative = os.path.relpath(libdir, site / NAME)
    files = _package_files()
    files.append((f"{NAME}/_installed.py", installed_module(str(libdir), relative)))
    files += _dist_info("cmake")
    files.append(_record(files))
    root = pathlib.Path(destdir + str(site)) if destdir else site
    shutil.rmtree(root / NAME, ignore_errors=True)
    shutil.rmtree(root / DIST_INFO, ignore_errors=True)
    for path, data in files:
        target = root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
        print(f"-- Installing: {target}")
    return site


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description="Installs the bvksftp package.")
    commands = parser.add_subparsers(dest="command", required=True)
    to_install = commands.add_parser("install")
    to_install.add_argument("--prefix", required=True)
    to_install.add_argument("--libdir", required=True, help="absolute library folder")
    to_install.add_argument("--site-dir", default="")
    to_install.add_argument("--destdir", default="")
    arguments = parser.parse_args(argv)
    prefix = pathlib.Path(arguments.prefix).absolute()
    install(prefix, pathlib.Path(arguments.libdir), pathlib.Path(arguments.site_dir)
            if arguments.site_dir else None, arguments.destdir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
