#!/usr/bin/env python3
"""Generates src/text/cp936_table.inc from two independent sources.

1. The C library's CP936 converter, read through iconv(3) one character at a
   time in both directions (glibc's, which maps U+20AC to the single byte
   0x80 as the code page does). It gives the exact forms.
2. Windows' own conversion calls, WideCharToMultiByte(936, 0) and
   MultiByteToWideChar(936, 0), which the converter's output must match:
   tools/cp936_windows_forms.cpp, cross-built with MinGW-w64 and run under
   Wine in a Wine prefix of its own. Windows adds forms the C library lacks:
   the private-use characters U+E000.. to and from the code page's
   user-defined areas (and the byte 0xFF to U+F8F5), and look-alike forms
   for many characters (U+00A5 -> A3 A4, U+3280 -> D2 BB, ...).

The table holds the union. The script fails when the two sources give
different forms for a character (or byte sequence) that both map. The output
is deterministic: rerun it after a C library or Wine upgrade and diff.

Needs x86_64-w64-mingw32-g++ (Debian g++-mingw-w64-x86-64) and wine.

    python3 tools/gen_cp936_table.py > src/text/cp936_table.inc
"""
import ctypes
import ctypes.util
import os
import subprocess
import sys
import tempfile

TOOLS = os.path.dirname(os.path.abspath(__file__))

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t)]
libc.iconv_close.argtypes = [ctypes.c_void_p]

ICONV_FAILED = ctypes.c_size_t(-1).value


class Converter:
    def __init__(self, to_code, from_code):
        self.cd = libc.iconv_open(to_code.encode(), from_code.encode())
        if self.cd in (None, ICONV_FAILED):
            sys.exit(f"gen_cp936_table: the C library has no {from_code} -> {to_code} converter")

    def convert(self, data):
        """Returns the converted bytes, or None when the input has no mapping."""
        libc.iconv(self.cd, None, None, None, None)  # reset shift state
        inbuf = ctypes.create_string_buffer(data, len(data))
        out = ctypes.create_string_buffer(16)
        inptr = ctypes.c_char_p(ctypes.addressof(inbuf))
        inleft = ctypes.c_size_t(len(data))
        outptr = ctypes.c_char_p(ctypes.addressof(out))
        outleft = ctypes.c_size_t(16)
        rc = libc.iconv(self.cd, ctypes.byref(inptr), ctypes.byref(inleft),
                        ctypes.byref(outptr), ctypes.byref(outleft))
        if rc == ICONV_FAILED or inleft.value != 0:
            return None
        return out.raw[:16 - outleft.value]


def build_encode_table():
    """code point (BMP) -> code page value: < 0x100 single byte, else lead << 8 | trail."""
    enc = Converter("CP936", "UTF-32LE")
    table = {}
    for cp in range(0x80, 0x10000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        out = enc.convert(cp.to_bytes(4, "little"))
        if out is None:
            continue
        if len(out) == 1:
            table[cp] = out[0]
        elif len(out) == 2:
            table[cp] = (out[0] << 8) | out[1]
    return table


def build_decode_table():
    """code page bytes -> code point (BMP), for the single byte 0x80 and every lead/trail pair."""
    dec = Converter("UTF-32LE", "CP936")
    single = {}
    for b in range(0x80, 0x100):
        out = dec.convert(bytes([b]))
        if out is not None and len(out) == 4:
            single[b] = int.from_bytes(out, "little")
    double = {}
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            out = dec.convert(bytes([lead, trail]))
            if out is not None and len(out) == 4:
                cp = int.from_bytes(out, "little")
                if cp <= 0xFFFF:
                    double[(lead, trail)] = cp
    return single, double


def windows_forms():
    """(encode, decode) as Windows gives them: code point -> value, value -> code point."""
    with tempfile.TemporaryDirectory(prefix="cp936-forms-") as work:
        program = os.path.join(work, "cp936-windows-forms.exe")
        try:
            subprocess.run(["x86_64-w64-mingw32-g++", "-O2", "-static", "-o", program,
                            os.path.join(TOOLS, "cp936_windows_forms.cpp")], check=True)
            run = subprocess.run([os.path.join(TOOLS, "wine-run"), os.path.join(work, "wine"),
                                  program], check=True, capture_output=True, text=True)
        except (OSError, subprocess.CalledProcessError) as error:
            sys.exit(f"gen_cp936_table: cannot run the Windows forms helper: {error}")
    encode, decode = {}, {}
    for line in run.stdout.splitlines():
        kind, a, b = line.split()
        (encode if kind == "E" else decode)[int(a, 16)] = int(b, 16)
    return encode, decode


def merge(name, exact, windows):
    """The union of both mappings; fails on any key both map differently."""
    disagree = sorted(k for k in exact.keys() & windows.keys() if exact[k] != windows[k])
    if disagree:
        shown = ", ".join(f"{k:04X}: {exact[k]:04X} / {windows[k]:04X}" for k in disagree[:10])
        sys.exit(f"gen_cp936_table: {name}: the C library and Windows disagree on "
                 f"{len(disagree)} entries ({shown})")
    merged = dict(windows)
    merged.update(exact)
    return merged


def emit_rows(name, ctype, values, per_line, labels):
    print(f"static constexpr {ctype} {name}[{len(values)}] = {{")
    for i in range(0, len(values), per_line):
        row = ", ".join(f"0x{v:04X}" for v in values[i:i + per_line])
        label = labels(i)
        print(f"    {row},{'  // ' + label if label else ''}")
    print("};")


def main():
    exact_encode = build_encode_table()
    single, double = build_decode_table()
    if exact_encode.get(0x20AC) != 0x80:
        sys.exit("gen_cp936_table: this CP936 converter does not map U+20AC to 0x80")
    exact_decode = dict(single)
    exact_decode.update({(lead << 8) | trail: cp for (lead, trail), cp in double.items()})

    windows_encode, windows_decode = windows_forms()
    for cp, value in ((0x00A5, 0xA3A4), (0xE000, 0xAAA1), (0xF8F5, 0xFF)):
        if windows_encode.get(cp) != value:
            sys.exit(f"gen_cp936_table: Windows forms incomplete: no U+{cp:04X} -> {value:X}")
    encode = merge("encoding", exact_encode, windows_encode)
    decode = merge("decoding", exact_decode, windows_decode)
    # The location text is split at TAB after the conversion: no form may
    # bring in a control character.
    if any(value < 0x20 for value in encode.values()):
        sys.exit("gen_cp936_table: a form maps to a control character")
    single = {b: cp for b, cp in decode.items() if b < 0x100}
    double = {(v >> 8, v & 0xFF): cp for v, cp in decode.items() if v >= 0x100}

    # Encode: 256 pages of 256 code points; all-unmapped pages share page 0.
    pages = [[0] * 256]
    page_of_high = []
    for high in range(256):
        page = [encode.get((high << 8) | low, 0) for low in range(256)]
        if any(page):
            pages.append(page)
            page_of_high.append(len(pages) - 1)
        else:
            page_of_high.append(0)

    print("// Generated by tools/gen_cp936_table.py from the C library's CP936 converter")
    print("// and the forms of Windows' own conversion calls (run under Wine).")
    print("// BEGIN GENERATED CODE. PLEASE DO NOT EDIT: rerun the script instead.")
    print()
    print(f"// {len(encode)} code points map to the code page, {len(exact_encode)} of them "
          f"exactly in the C library;")
    print(f"// {len(single)} single bytes and {len(double)} byte pairs map back, "
          f"{len(exact_decode)} of them in the C library.")
    print()
    print("// Page number for each high byte of a BMP code point (page 0 maps nothing).")
    emit_rows("kCp936EncodePageOf", "std::uint8_t", page_of_high, 16,
              lambda i: f"U+{i:02X}xx")
    print()
    print("// Code page value per code point: 0 unmapped, below 0x100 a single byte,")
    print("// otherwise lead byte << 8 | trail byte.")
    print(f"static constexpr std::uint16_t kCp936EncodePages[{len(pages)}][256] = {{")
    for number, page in enumerate(pages):
        print(f"    {{  // page {number}")
        for i in range(0, 256, 16):
            print("        " + ", ".join(f"0x{v:04X}" for v in page[i:i + 16]) + ",")
        print("    },")
    print("};")
    print()
    print("// Code point of each single byte 0x80..0xFF (0: not a character by itself).")
    emit_rows("kCp936DecodeSingle", "std::uint16_t",
              [single.get(b, 0) for b in range(0x80, 0x100)], 16,
              lambda i: f"bytes {0x80 + i:02X}..")
    print()
    print("// Code point of each pair, lead 0x81..0xFE by trail 0x40..0xFE (0: unmapped).")
    print("static constexpr std::uint16_t kCp936DecodePairs[126][191] = {")
    for lead in range(0x81, 0xFF):
        row = [double.get((lead, t), 0) for t in range(0x40, 0xFF)]
        print(f"    {{  // lead {lead:02X}")
        for i in range(0, len(row), 16):
            print("        " + ", ".join(f"0x{v:04X}" for v in row[i:i + 16]) + ",")
        print("    },")
    print("};")
    print()
    print("// END GENERATED CODE")


if __name__ == "__main__":
    main()
