"""Reads red-orvalia.exe back with binutils and icoutils and checks what the executable promises:
a 64-bit GUI program with ASLR, DEP and terminal-server awareness that needs only system DLLs and
no function newer than the oldest Windows it supports, and its icon group, manifest (per-monitor
DPI awareness, Windows 10 and 11) and version block.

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
# The oldest Windows the program runs on: Windows 10 from its first release, as for the web-view
# runtime. The executable's header says so, and nothing it imports may be newer.
MINIMUM_BUILD = 10240
MINIMUM_NAME = "Windows 10 1507 (build 10240)"
MINIMUM_HEADER_VERSION = (10, 0)
# The system DLLs the program may import, each with the first Windows build that has it (0: older
# than every supported one). A compiler runtime DLL (libstdc++, libgcc, winpthread) or a
# redistributable would make the exe fail to start on a clean machine; a DLL that came after the
# minimum, on the minimum.
DLL_SINCE = {
    **{name: 0 for name in (
        "kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "advapi32.dll", "ole32.dll",
        "oleaut32.dll", "comctl32.dll", "winhttp.dll", "crypt32.dll", "msvcrt.dll", "ntdll.dll",
        "shlwapi.dll", "bcrypt.dll", "ws2_32.dll", "version.dll", "uxtheme.dll", "dwmapi.dll",
        "secur32.dll", "comdlg32.dll", "propsys.dll", "iphlpapi.dll", "powrprof.dll",
        "userenv.dll", "wtsapi32.dll", "psapi.dll", "dbghelp.dll", "wininet.dll", "imm32.dll")},
    "combase.dll": 9200,  # Windows 8
    "api-ms-win-core-winrt-l1-1-0.dll": 9200,
    "api-ms-win-core-winrt-string-l1-1-0.dll": 9200,
    "api-ms-win-core-winrt-error-l1-1-0.dll": 9200,
    "api-ms-win-core-synch-l1-2-0.dll": 9200,
    "shcore.dll": 9600,  # Windows 8.1
}
# Functions of those DLLs that came after Windows 10's first release, with the build that brought
# each (the "minimum supported client" of Microsoft's documentation). The program looks the ones
# it uses up at run time, with older ones in their place.
LATE_FUNCTIONS = {
    "user32.dll": {
        **{name: 14393 for name in (  # 1607
            "AdjustWindowRectExForDpi", "GetDpiForWindow", "GetDpiForSystem",
            "GetSystemMetricsForDpi", "SystemParametersInfoForDpi", "EnableNonClientDpiScaling",
            "GetThreadDpiAwarenessContext", "SetThreadDpiAwarenessContext",
            "GetWindowDpiAwarenessContext", "GetAwarenessFromDpiAwarenessContext",
            "AreDpiAwarenessContextsEqual", "IsValidDpiAwarenessContext")},
        **{name: 15063 for name in (  # 1703
            "SetProcessDpiAwarenessContext", "GetDialogDpiChangeBehavior",
            "SetDialogDpiChangeBehavior", "GetDialogControlDpiChangeBehavior",
            "SetDialogControlDpiChangeBehavior")},
        **{name: 17134 for name in (  # 1803
            "GetDpiFromDpiAwarenessContext", "GetThreadDpiHostingBehavior",
            "SetThreadDpiHostingBehavior", "GetWindowDpiHostingBehavior",
            "GetSystemDpiForProcess", "GetDpiAwarenessContextForProcess")},
    },
    "kernel32.dll": {
        "IsWow64Process2": 10586,  # 1511
        "SetThreadDescription": 14393, "GetThreadDescription": 14393,
        "CreatePseudoConsole": 17763, "ResizePseudoConsole": 17763, "ClosePseudoConsole": 17763,
        "SetProcessDynamicEHContinuationTargets": 19041,
        "SetProcessDynamicEnforcedCetCompatibleRanges": 19041,
        "GetTempPath2W": 20348, "GetTempPath2A": 20348,
        "GetMachineTypeAttributes": 22000,
        "SetThreadSelectedCpuSetMasks": 22000, "GetThreadSelectedCpuSetMasks": 22000,
        "SetProcessDefaultCpuSetMasks": 22000, "GetProcessDefaultCpuSetMasks": 22000,
    },
    "winhttp.dll": {
        "WinHttpGetProxyForUrlEx2": 17763, "WinHttpGetProxyResultEx": 17763,
        "WinHttpFreeProxyResultEx": 17763,
        **{name: 20348 for name in (
            "WinHttpQueryHeadersEx", "WinHttpReadDataEx", "WinHttpAddRequestHeadersEx",
            "WinHttpQueryConnectionGroup", "WinHttpFreeQueryConnectionGroupResult",
            "WinHttpGetProxySettingsEx", "WinHttpGetProxySettingsResultEx",
            "WinHttpFreeProxySettingsEx", "WinHttpRegisterProxyChangeNotification",
            "WinHttpUnregisterProxyChangeNotification")},
    },
}
# The per-DPI family grew with every release: a user32 function of it missing from the table above
# fails the check until its first build is written there.
DPI_FAMILY = re.compile(r"ForDpi$|DpiAwareness|DpiHosting|DpiChangeBehavior|ForProcess$")
# Exported only by Common Controls 6, which the manifest's dependency selects.
COMCTL6_ONLY = {"LoadIconMetric", "LoadIconWithScaleDown", "TaskDialog", "TaskDialogIndirect"}
MANIFEST_DEPENDENCY = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "*",
    "publicKeyToken": "6595b64144ccf1df",
    "language": "*",
}
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"  # supportedOS, one for both
DPI_AWARENESS = ["permonitorv2", "permonitor"]  # in this order: 1607 takes the first it knows
DPI_AWARE = "true/pm"
NS_COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
NS_DPI_AWARE = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
NS_DPI_AWARENESS = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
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
    header = {key: int(value) for key, value in re.findall(
        r"^(Major(?:OSystem|Subsystem)Version|Minor(?:OSystem|Subsystem)Version)\s+(\d+)$",
        dump, re.M)}
    versions = [(header.get(f"Major{k}Version"), header.get(f"Minor{k}Version"))
                for k in ("OSystem", "Subsystem")]
    report.check(f"header names the oldest Windows it runs on: operating system and subsystem "
                 f"{MINIMUM_HEADER_VERSION[0]}.{MINIMUM_HEADER_VERSION[1]}",
                 versions == [MINIMUM_HEADER_VERSION] * 2, f"os, subsystem: {versions}")
    imports = imported_functions(dump)
    foreign = [d for d in imports if d.lower() not in DLL_SINCE]
    report.check("imports only system DLLs", imports and not foreign,
                 f"non-system or unknown (give its first build in DLL_SINCE): {foreign}"
                 if imports else "no import table found")
    check_import_ages(imports, report)


def imported_functions(dump):
    """{DLL name: [function names]} of the import table as objdump -p prints it."""
    imports = {}
    dll = None
    for line in dump.splitlines():
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if named:
            dll = named.group(1)
            imports.setdefault(dll, [])
            continue
        entry = re.match(r"\t[0-9a-f]+\t\s*\d+\s+(\S+)", line)
        if dll is not None and entry:
            imports[dll].append(entry.group(1))
        elif not line.strip():
            dll = None if dll is not None and imports[dll] else dll
    return imports


def check_import_ages(imports, report):
    """Every imported function, and its DLL, against the minimum: the loader refuses the whole
    program on a system that lacks one of them."""
    late = []
    unknown = []
    count = 0
    for dll, functions in imports.items():
        name = dll.lower()
        if DLL_SINCE.get(name, 0) > MINIMUM_BUILD:
            late.append(f"{dll} (build {DLL_SINCE[name]})")
        table = LATE_FUNCTIONS.get(name, {})
        for function in functions:
            count += 1
            since = table.get(function)
            if since is not None and since > MINIMUM_BUILD:
                late.append(f"{dll}!{function} (build {since})")
            elif since is None and name == "user32.dll" and DPI_FAMILY.search(function):
                unknown.append(f"{dll}!{function}")
    report.check(f"no import newer than {MINIMUM_NAME} ({count} functions of {len(imports)} "
                 f"DLLs checked)", count > 0 and not late, f"newer: {late}")
    report.check("every per-DPI function imported has its first build in the table", not unknown,
                 f"unknown: {unknown}")
    needs_v6 = sorted(f for f in imports.get("COMCTL32.dll", []) + imports.get("comctl32.dll", [])
                      if f in COMCTL6_ONLY)
    report.imports_needing_comctl6 = needs_v6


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
                       if local(e.tag) in ("trustInfo", "requestedExecutionLevel")})
    report.check("manifest sets no execution level", not unwanted, f"has {unwanted}")
    needs_v6 = getattr(report, "imports_needing_comctl6", [])
    if needs_v6:
        report.check(f"{', '.join(needs_v6)} (Common Controls 6 only): the manifest selects it",
                     len(identities) == 1
                     and dict(identities[0].attrib).get("version") == "6.0.0.0",
                     f"{[i.attrib for i in identities]}")

    supported = [e.get("Id", "").lower() for e in root.iter(f"{{{NS_COMPATIBILITY}}}supportedOS")]
    report.check("supportedOS: Windows 10 and 11", supported == [WINDOWS_10_AND_11],
                 f"supportedOS {supported}")
    awareness = [e.text or "" for e in root.iter(f"{{{NS_DPI_AWARENESS}}}dpiAwareness")]
    values = [v.strip().lower() for v in awareness[0].split(",")] if len(awareness) == 1 else []
    report.check("dpiAwareness: PerMonitorV2, then PerMonitor", values == DPI_AWARENESS,
                 f"dpiAwareness {awareness}")
    aware = [(e.text or "").strip().lower() for e in root.iter(f"{{{NS_DPI_AWARE}}}dpiAware")]
    report.check("dpiAware: true/pm (per monitor before Windows 10 1607)", aware == [DPI_AWARE],
                 f"dpiAware {aware}")
    settings = {e.tag for e in root.iter() if local(e.tag) in ("dpiAware", "dpiAwareness")}
    report.check("the DPI settings in their own namespaces, under application/windowsSettings",
                 settings == {f"{{{NS_DPI_AWARE}}}dpiAware", f"{{{NS_DPI_AWARENESS}}}dpiAwareness"}
                 and all(local(parent.tag) == "windowsSettings" for parent in root.iter()
                         for child in parent if child.tag in settings),
                 f"{sorted(settings)}")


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
