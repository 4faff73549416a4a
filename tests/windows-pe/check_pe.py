"""Reads red-orvalia.exe back with binutils and icoutils and checks what the executable promises:
a 64-bit GUI program with ASLR, DEP and terminal-server awareness that needs only system DLLs,
and its icon group, manifest and version block.

Usage: check_pe.py [--release] <red-orvalia.exe> <BuildConfig.h>, the build's generated
configuration, whose version the version block must carry. With --release, also that the executable
carries no debug sections and that its debug link names the separate debug file beside it. Prints
one line per check and "N passed, N failed";
exit status 1 when a check fails.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from support.checks import Checks  # noqa: E402

OBJDUMP = "x86_64-w64-mingw32-objdump"
OBJCOPY = "x86_64-w64-mingw32-objcopy"
ICON_GROUP_ID = 32512
ICON_SIZES = [16, 24, 32, 48, 64, 256]
REQUIRED_DLL_FLAGS = ["HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT", "TERMINAL_SERVICE_AWARE"]
# DLLs every Windows 10/11 installation has; a compiler runtime DLL (libstdc++, libgcc,
# winpthread) or a redistributable would make the exe fail to start on a clean machine.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "advapi32.dll", "ole32.dll",
    "oleaut32.dll", "comctl32.dll", "winhttp.dll", "crypt32.dll", "msvcrt.dll", "ntdll.dll",
    "shlwapi.dll", "combase.dll", "bcrypt.dll", "ws2_32.dll", "version.dll", "uxtheme.dll",
    "dwmapi.dll", "shcore.dll", "secur32.dll", "comdlg32.dll", "propsys.dll",
}
MANIFEST_DEPENDENCY = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "*",
    "publicKeyToken": "6595b64144ccf1df",
    "language": "*",
}
NAME_STRINGS = {"FileDescription": "RED Orvalia", "ProductName": "RED Orvalia"}
VOS_NT_WINDOWS32 = 0x00040004
VFT_APP = 0x1
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PNG_COLOR_RGBA = 6




def run(args, binary=False):
    result = subprocess.run(args, capture_output=True, timeout=60)
    if result.returncode != 0:
        raise RuntimeError(f"{args[0]} failed: {result.stderr.decode('utf-8', 'replace').strip()}")
    return result.stdout if binary else result.stdout.decode("utf-8", "replace")


def resource(exe, rtype, name=None):
    args = ["wrestool", "-x", "--raw", f"--type={rtype}"]
    if name is not None:
        args.append(f"--name={name}")
    return run(args + [exe], binary=True)


# ----- headers and imports ----------------------------------------------------------------------

def check_headers(exe, report):
    dump = run([OBJDUMP, "-p", exe])
    report.check("PE32+ image for x86-64", "file format pei-x86-64" in dump
                 and re.search(r"^Magic\s+020b\s+\(PE32\+\)", dump, re.M) is not None)
    subsystem = re.search(r"^Subsystem\s+([0-9a-f]+)", dump, re.M)
    report.check("GUI subsystem (2)", subsystem is not None and int(subsystem.group(1), 16) == 2,
                 subsystem.group(0) if subsystem else "no Subsystem line")
    flags = re.search(r"^DllCharacteristics\s+[0-9a-f]+\n((?:\t+\S+\n)*)", dump, re.M)
    named = set(flags.group(1).split()) if flags else set()
    missing = [f for f in REQUIRED_DLL_FLAGS if f not in named]
    report.check("DllCharacteristics: " + ", ".join(REQUIRED_DLL_FLAGS), not missing,
                 f"missing {missing}, has {sorted(named)}")
    dlls = re.findall(r"DLL Name: (\S+)", dump)
    foreign = [d for d in dlls if d.lower() not in SYSTEM_DLLS
               and not d.lower().startswith("api-ms-win-")]
    report.check("imports only system DLLs", dlls and not foreign,
                 f"non-system: {foreign}" if dlls else "no import table found")


# ----- icon group -------------------------------------------------------------------------------

def png_header(data):
    """(width, height, bit depth, colour type) of a PNG, or None when data is not one."""
    if not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        return None
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, colour


def check_icons(exe, report):
    group = resource(exe, 14, ICON_GROUP_ID)
    if not report.check(f"icon group {ICON_GROUP_ID} present", len(group) >= 6,
                        f"{len(group)} bytes"):
        return
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    report.check("icon group header (icon type, six entries)",
                 reserved == 0 and kind == 1 and count == len(ICON_SIZES)
                 and len(group) == 6 + 14 * count,
                 f"type {kind}, {count} entries, {len(group)} bytes")
    sizes = []
    problems = []
    for i in range(min(count, (len(group) - 6) // 14)):
        width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * i)
        pixels = width or 256
        sizes.append(pixels)
        image = resource(exe, 3, icon_id)
        header = png_header(image)
        if bits != 32 or colours != 0:
            problems.append(f"{pixels}px: group entry says {bits} bpp, {colours} colours")
        if len(image) != size:
            problems.append(f"{pixels}px: group says {size} bytes, icon {icon_id} has {len(image)}")
        if header is None:
            problems.append(f"{pixels}px: icon {icon_id} is not stored as PNG")
        elif header != (pixels, pixels, 8, PNG_COLOR_RGBA):
            problems.append(f"{pixels}px: PNG is {header[0]}x{header[1]}, depth {header[2]}, "
                            f"colour type {header[3]} (want 8-bit RGBA)")
    report.check("icon sizes 16, 24, 32, 48, 64, 256", sorted(sizes) == ICON_SIZES, f"{sizes}")
    report.check("every icon image a 32-bpp RGBA PNG of its size", not problems,
                 "; ".join(problems))


# ----- manifest ---------------------------------------------------------------------------------

def local(tag):
    return tag.rsplit("}", 1)[-1]


def check_manifest(exe, report):
    text = resource(exe, 24, 1)
    try:
        root = ET.fromstring(text)
    except ET.ParseError as error:
        report.check("manifest (RT_MANIFEST 1) parses as XML", False, str(error))
        return
    report.check("manifest (RT_MANIFEST 1) parses as XML", local(root.tag) == "assembly",
                 f"root element {root.tag}")
    identities = [e for dep in root.iter() if local(dep.tag) == "dependency"
                  for e in dep.iter() if local(e.tag) == "assemblyIdentity"]
    report.check("manifest has exactly one dependency", len(identities) == 1,
                 f"{len(identities)} dependent assemblies")
    if identities:
        report.check("dependency is Common-Controls 6.0.0.0, any architecture and language",
                     dict(identities[0].attrib) == MANIFEST_DEPENDENCY, f"{identities[0].attrib}")
    unwanted = sorted({local(e.tag) for e in root.iter()
                       if local(e.tag) in ("trustInfo", "requestedExecutionLevel", "dpiAware",
                                           "dpiAwareness")})
    report.check("manifest sets no execution level and no DPI awareness", not unwanted,
                 f"has {unwanted}")


# ----- version block ----------------------------------------------------------------------------

def parse_block(data, offset):
    """One VS_VERSIONINFO-style node at offset: (key, value type, value bytes, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    pos = offset + 6
    key_end = pos
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if value_type == 1 else value_length  # text: WCHARs
    value = data[pos:pos + value_bytes]
    pos = (pos + value_bytes + 3) & ~3
    children = []
    while pos < end:
        child = parse_block(data, pos)
        children.append(child)
        pos = (child[4] + 3) & ~3
    return key, value_type, value, children, end


def configured_version(build_config):
    """The project version of the build, as its generated configuration holds it: "x.y.z"."""
    with open(build_config) as f:
        found = re.search(r'^#define ORVALIA_VERSION_TEXT "(\d+\.\d+\.\d+)"$', f.read(), re.M)
    if not found:
        raise ValueError(f"{build_config} holds no ORVALIA_VERSION_TEXT")
    return found.group(1)


def check_version(exe, version, report):
    data = resource(exe, 16, 1)
    key, _, fixed, children, _ = parse_block(data, 0)
    if not report.check("version resource is VS_VERSION_INFO with a fixed part",
                        key == "VS_VERSION_INFO" and len(fixed) == 52, f"key {key!r}, {len(fixed)} bytes"):
        return
    (signature, _, file_ms, file_ls, product_ms, product_ls, _, _, file_os, file_type,
     _, _, _) = struct.unpack("<13I", fixed)
    report.check("fixed part signature", signature == VS_FIXEDFILEINFO_SIGNATURE, hex(signature))

    def quad(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    report.check(f"file and product version {version}.0",
                 quad(file_ms, file_ls) == f"{version}.0" == quad(product_ms, product_ls),
                 f"file {quad(file_ms, file_ls)}, product {quad(product_ms, product_ls)}")
    report.check("VOS_NT_WINDOWS32, VFT_APP", file_os == VOS_NT_WINDOWS32 and file_type == VFT_APP,
                 f"os {file_os:#x}, type {file_type:#x}")

    tables = [t for c in children if c[0] == "StringFileInfo" for t in c[3]]
    report.check("one string table, language neutral, Unicode code page",
                 [t[0].lower() for t in tables] == ["000004b0"], f"{[t[0] for t in tables]}")
    strings = {}
    for table in tables:
        for name, _, value, _, _ in table[3]:
            strings[name] = value.decode("utf-16-le").rstrip("\0")
    expected = dict(NAME_STRINGS, FileVersion=version, ProductVersion=version)
    wrong = {k: strings.get(k) for k, v in expected.items() if strings.get(k) != v}
    report.check("FileDescription, FileVersion, ProductName, ProductVersion", not wrong,
                 f"got {wrong}")
    empty = [k for k in ("CompanyName", "LegalCopyright") if not strings.get(k, "").strip()]
    report.check("CompanyName and LegalCopyright name the publisher", not empty, f"empty: {empty}")
    translations = [v for c in children if c[0] == "VarFileInfo" for n, _, v, _, _ in c[3]
                    if n == "Translation"]
    report.check("translation 0x0000 / 1200", translations == [struct.pack("<HH", 0, 1200)],
                 f"{[t.hex() for t in translations]}")


# ----- debug information (release) -------------------------------------------------------------

def section_names(path):
    return re.findall(r"^\s*\d+\s+(\S+)\s+[0-9a-f]+\s", run([OBJDUMP, "-h", path]), re.M)


def check_debug_split(exe, report):
    shipped = section_names(exe)
    debug = [s for s in shipped if s.startswith((".debug", ".zdebug"))]
    report.check("no debug sections in the shipped executable", shipped and not debug,
                 f"has {debug}" if shipped else "no sections read")
    flags = re.search(r"^Characteristics 0x[0-9a-f]+\n((?:\t.*\n)*)", run([OBJDUMP, "-p", exe]),
                      re.M)
    report.check("no COFF symbol table", flags is not None and "symbols stripped" in flags[1],
                 flags[0] if flags else "no Characteristics line")
    with tempfile.TemporaryDirectory() as scratch:
        section = os.path.join(scratch, "debuglink")
        run([OBJCOPY, "--dump-section", f".gnu_debuglink={section}", exe,
             os.path.join(scratch, "copy")])
        named = ""
        if os.path.isfile(section):
            with open(section, "rb") as f:
                named = f.read().split(b"\0", 1)[0].decode("latin-1")
    debug_file = os.path.join(os.path.dirname(exe), named)
    report.check("the debug link names red-orvalia.debug", named == "red-orvalia.debug", named)
    kept = section_names(debug_file) if os.path.isfile(debug_file) else []
    report.check("red-orvalia.debug beside it holds .debug_info and .debug_line",
                 {".debug_info", ".debug_line"} <= set(kept), f"{debug_file}: {kept}")


def main(argv):
    release = "--release" in argv[1:]
    args = [a for a in argv[1:] if a != "--release"]
    if len(args) != 2:
        print("usage: check_pe.py [--release] <red-orvalia.exe> <BuildConfig.h>", file=sys.stderr)
        return 2
    exe = args[0]
    report = Checks()
    version = configured_version(args[1])

    def check_configured_version(exe, report):
        check_version(exe, version, report)

    parts = [check_headers, check_icons, check_manifest, check_configured_version]
    if release:
        parts.append(check_debug_split)
    for part in parts:
        try:
            part(exe, report)
        except (RuntimeError, struct.error, UnicodeDecodeError, ValueError) as error:
            report.check(part.__name__, False, str(error))
    return report.summary()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
