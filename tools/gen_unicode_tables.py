#!/usr/bin/env python3.13
"""Writes src/lang/tables/unicode_tables.cc: the interpreter's per-code-point classes.

Run with the python3.13 whose behaviour the core copies, on a machine with the PCRE2 library
the core links (libpcre2-8): the regex tables hold only what PCRE2's own Unicode classes and
caseless matching lack, measured here against that library.

    python3.13 tools/gen_unicode_tables.py
"""

import ctypes
import ctypes.util
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
OUTPUT = ROOT / "src/lang/tables/unicode_tables.cc"
ALL = range(0x110000)
SIGMA = "\u03a3"


def ranges(members):
    out, start, prev = [], None, None
    for c in sorted(members):
        if start is None:
            start = prev = c
        elif c == prev + 1:
            prev = c
        else:
            out.append((start, prev))
            start = prev = c
    if start is not None:
        out.append((start, prev))
    return out


def is_cased(c):
    # Title-casing keeps the next letter lower exactly when the previous one is cased.
    return (chr(c) + "a").title().endswith("a")


def is_case_ignorable(c):
    # Final sigma skips case-ignorable characters on both sides; probe that skip.
    if is_cased(c):
        return (chr(c) + SIGMA).lower().endswith("\u03c3")
    return "\u03c3" in ("A" + SIGMA + chr(c) + "A").lower()


class Pcre2:
    """Just enough of libpcre2-8 to list which code points a pattern matches."""

    UTF, UCP, CASELESS, NO_UTF_CHECK = 0x00080000, 0x00020000, 0x00000008, 0x40000000

    def __init__(self):
        lib = ctypes.CDLL(ctypes.util.find_library("pcre2-8") or "libpcre2-8.so.0")
        lib.pcre2_compile_8.restype = ctypes.c_void_p
        lib.pcre2_compile_8.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32,
                                        ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(ctypes.c_size_t), ctypes.c_void_p]
        lib.pcre2_match_data_create_from_pattern_8.restype = ctypes.c_void_p
        lib.pcre2_match_data_create_from_pattern_8.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        lib.pcre2_match_8.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                      ctypes.c_size_t, ctypes.c_uint32, ctypes.c_void_p,
                                      ctypes.c_void_p]
        lib.pcre2_get_ovector_pointer_8.restype = ctypes.POINTER(ctypes.c_size_t)
        lib.pcre2_get_ovector_pointer_8.argtypes = [ctypes.c_void_p]
        self.lib = lib

    def members(self, pattern, code_points, caseless=False):
        options = self.UTF | self.UCP | (self.CASELESS if caseless else 0)
        error, offset = ctypes.c_int(), ctypes.c_size_t()
        encoded = pattern.encode()
        code = self.lib.pcre2_compile_8(encoded, len(encoded), options, ctypes.byref(error),
                                        ctypes.byref(offset), None)
        if not code:
            raise RuntimeError(f"pcre2 cannot compile {pattern!r}")
        match_data = self.lib.pcre2_match_data_create_from_pattern_8(code, None)
        chars = [chr(c) for c in code_points]
        subject = "".join(chars).encode()
        starts = {}
        position = 0
        for c in chars:
            starts[position] = ord(c)
            position += len(c.encode())
        found, position = set(), 0
        while self.lib.pcre2_match_8(code, subject, len(subject), position, self.NO_UTF_CHECK,
                                     match_data, None) >= 0:
            vector = self.lib.pcre2_get_ovector_pointer_8(match_data)
            found.add(starts[vector[0]])
            position = vector[1]
        return found


def caseless_extras(pcre2):
    """Characters that Python's re.IGNORECASE matches with each literal and PCRE2 does not."""
    candidates = [c for c in ALL if not 0xD800 <= c <= 0xDFFF and (
        chr(c).lower() != chr(c) or chr(c).upper() != chr(c) or chr(c).casefold() != chr(c))]
    subject = "".join(chr(c) for c in candidates)
    extras = {}
    for c in candidates:
        python = {ord(m) for m in re.findall(re.escape(chr(c)), subject, re.IGNORECASE)}
        ours = pcre2.members(f"\\x{{{c:x}}}", candidates, caseless=True)
        if ours - python:
            sys.exit(f"PCRE2 matches more than Python for U+{c:04X}: {sorted(ours - python)}")
        if python - ours:
            extras[c] = sorted(python - ours)
    return extras


def cpp_ranges(name, comment, members):
    body = "".join(f"{{0x{a:04X}, 0x{b:04X}}}, " for a, b in ranges(members))
    return (f"// {comment}\nconstexpr CodePointRange k{name}Ranges[] = {{{body}}};\n"
            f"const RangeTable k{name}{{k{name}Ranges}};\n\n")


def cpp_mappings(name, comment, mappings):
    rows = "".join("{0x%04X, {%s}}, " % (c, ", ".join(f"0x{m:04X}" for m in mapped))
                   for c, mapped in sorted(mappings.items()))
    return (f"// {comment}\nconstexpr CodePointMapping k{name}Entries[] = {{{rows}}};\n"
            f"const MappingTable k{name}{{k{name}Entries}};\n\n")


def main():
    pcre2 = Pcre2()
    scalar = [c for c in ALL if not 0xD800 <= c <= 0xDFFF]
    word = {c for c in ALL if chr(c).isalnum() or c == 0x5F}
    decimal = {c for c in ALL if chr(c).isdecimal()}
    tables = [
        ("Space", "str.isspace", {c for c in ALL if chr(c).isspace()}),
        ("Printable", "str.isprintable", {c for c in ALL if chr(c).isprintable()}),
        ("Lowercase", "str.islower of one character", {c for c in ALL if chr(c).islower()}),
        ("Uppercase", "str.isupper of one character", {c for c in ALL if chr(c).isupper()}),
        ("Titlecase", "titlecase letters (istitle but not isupper)",
         {c for c in ALL if chr(c).istitle() and not chr(c).isupper()}),
        ("Cased", "cased characters (title() lowers what follows them)",
         {c for c in ALL if is_cased(c)}),
        ("CaseIgnorable", "what final sigma skips", {c for c in ALL if is_case_ignorable(c)}),
        ("Alnum", "str.isalnum", {c for c in ALL if chr(c).isalnum()}),
        ("Alpha", "str.isalpha", {c for c in ALL if chr(c).isalpha()}),
        ("Decimal", "str.isdecimal (re's \\d)", decimal),
        ("Digit", "str.isdigit", {c for c in ALL if chr(c).isdigit()}),
        ("IdentifierStart", "first character of str.isidentifier",
         {c for c in ALL if chr(c).isidentifier()}),
        ("IdentifierContinue", "later characters of str.isidentifier",
         {c for c in ALL if ("a" + chr(c)).isidentifier()}),
        ("WordBeyondPcre2", "re's \\w that PCRE2's [\\p{L}\\p{N}_] lacks (newer Unicode)",
         word - pcre2.members(r"[\p{L}\p{N}_]", scalar)),
        ("DecimalBeyondPcre2", "re's \\d that PCRE2's \\p{Nd} lacks (newer Unicode)",
         decimal - pcre2.members(r"\p{Nd}", scalar)),
    ]
    title = {c: [ord(m) for m in chr(c).title()] for c in ALL
             if chr(c).title() != chr(c).upper()}
    extras = caseless_extras(pcre2)
    if max(len(m) for m in list(title.values()) + list(extras.values())) > 3:
        sys.exit("a mapping is longer than CodePointMapping holds")

    text = (f"// Generated by tools/gen_unicode_tables.py from Python {sys.version.split()[0]} "
            "and its Unicode data; do not edit.\n"
            '#include "lang/tables/unicode_tables.h"\n\n'
            "namespace kestrun::lang::tables {\n\n")
    for name, comment, members in tables:
        text += cpp_ranges(name, comment, members)
    text += cpp_mappings("TitleExceptions", "str.title of characters whose title case is not "
                         "their upper case", title)
    text += cpp_mappings("CaselessExtras", "re.IGNORECASE partners that PCRE2's caseless "
                         "matching lacks", extras)
    text += "}  // namespace kestrun::lang::tables\n"
    formatter = shutil.which("clang-format")
    if formatter:
        text = subprocess.run([formatter, "--style={BasedOnStyle: Google, ColumnLimit: 100}",
                               "--assume-filename=x.cc"], input=text, text=True,
                              capture_output=True, check=True).stdout
    OUTPUT.write_text(text)


if __name__ == "__main__":
    main()
