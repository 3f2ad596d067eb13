#!/usr/bin/env python3
"""Builds the language text tables of the device from their readable sources.

Sources (UTF-8), one block per row:

    52 _OVER52
      en: Area %d
      es: "Área %d"

A row starts with its number at the start of a line (and, in the text table,
its symbolic name, which ends in that number). Indented lines `xx: text` give
the row's text in one language; a language without a line is empty (text
table) or "UNKNOWN" (function-name table). `#` starts a comment line.

Languages, in column order: en (English, United States), de, fr, da, sv,
es, nl, gb (English, international), it.

Texts: everything after "xx: ". Quote the text ("...") to keep blanks at
either end or to write an empty text. Escapes: \\n \\r \\t \\\\ \\" and \\xHH for
a raw byte (glyph codes that have no Windows-1252 character). Every other
character must exist in Windows-1252, the device's single-byte character set.

Directive (function-name table): `%copy gb en` fills a missing gb text from
the en text of the same row.

The program's own texts (what it says beyond the device's 1183 texts) are
rows from 2000 up in the text table; a language without a line shows the
English text. In the function-name table, `  id: NAME` gives the row's
identifier in code (FN_NAME); without it a named row's identifier is its
English name in capitals with '-', '/' and '.' as '_'.

Command table (commands.txt): `[cmd]` then rows `NAME NUMBER` (the PC
shell's command ids, lt::cmd::NAME), `[pc]` then rows `NAME 0xCODE` (the
device PC-key codes of host commands, lt::PC_CMD_NAME).

Outputs: text_ids.h (the symbolic text numbers, namespace lt),
function_ids.h (FN_ function numbers), command_ids.h (command ids) and
text_tables.cpp (the tables as Windows-1252 byte strings, row-major, nine
columns per row). Any malformed source stops the build with file:line and the
reason.
"""

import argparse
import os
import re
import sys

LANGS = ["en", "de", "fr", "da", "sv", "es", "nl", "gb", "it"]
TEXT_ROWS = 1183
OWN_TEXT_BASE = 2000
OWN_TEXT_LIMIT = 3000
FUNCTION_ROWS = 251
UNKNOWN = b"UNKNOWN"

NAME_RE = re.compile(r"^_([A-Z](?:[A-Z0-9]*[A-Z])?)([0-9]+)$")
ROW_RE = re.compile(r"^([0-9]+)(?:\s+(\S+))?\s*$")
LANG_RE = re.compile(r"^\s+([a-z]{2}):(?: (.*))?$")
DIRECTIVE_RE = re.compile(r"^%copy\s+([a-z]{2})\s+([a-z]{2})\s*$")


class SourceError(Exception):
    pass


def fail(path, line, msg):
    raise SourceError(f"{path}:{line}: {msg}")


def decode_text(raw, path, line):
    """Source text after "xx: " -> Windows-1252 bytes."""
    quoted = raw.startswith('"')
    if quoted:
        body = raw[1:]
    else:
        if raw != raw.strip():
            fail(path, line, "blank at the start or end of an unquoted text; quote the text")
        body = raw
    simple = {"n": b"\n", "r": b"\r", "t": b"\t", "\\": b"\\", '"': b'"'}
    out = bytearray()
    closed = False
    i = 0
    while i < len(body):
        c = body[i]
        if closed:
            fail(path, line, "text after the closing '\"'")
        if c == "\\":
            if i + 1 >= len(body):
                fail(path, line, "a backslash at the end of the text")
            e = body[i + 1]
            if e in simple:
                out += simple[e]
                i += 2
                continue
            if e == "x":
                digits = body[i + 2:i + 4]
                if not re.fullmatch(r"[0-9A-Fa-f]{2}", digits):
                    fail(path, line, "\\x needs two hexadecimal digits")
                value = int(digits, 16)
                if value == 0:
                    fail(path, line, "\\x00 would end the text")
                out.append(value)
                i += 4
                continue
            fail(path, line, f"unknown escape '\\{e}'")
        if c == '"' and quoted:
            closed = True
            i += 1
            continue
        if ord(c) < 0x20:
            fail(path, line, f"control character U+{ord(c):04X}; use an escape")
        try:
            out += c.encode("cp1252")
        except UnicodeEncodeError:
            fail(path, line, f"'{c}' (U+{ord(c):04X}) has no Windows-1252 form")
        i += 1
    if quoted and not closed:
        fail(path, line, "a quoted text must end with '\"'")
    return bytes(out)


def function_id(en):
    """The identifier a function's English name gives (without FN_)."""
    return re.sub(r"[-/.]+", "_", en.decode("cp1252").upper()).strip("_")


def parse(path, rows, named, own=False, ids=None):
    """Returns {number: (name, {lang: bytes}, line)} and the directives.
    With `own`, rows OWN_TEXT_BASE.. may follow; with `ids`, `id:` lines of
    the rows are put there."""
    table = {}
    names = {}
    copies = []
    current = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for lineno, text in enumerate(lines, 1):
        text = text.rstrip("\r")
        if not text.strip() or text.lstrip().startswith("#"):
            continue
        m = DIRECTIVE_RE.match(text)
        if m:
            dst, src = m.groups()
            for lang in (dst, src):
                if lang not in LANGS:
                    fail(path, lineno, f"unknown language '{lang}'")
            copies.append((dst, src))
            continue
        if text.startswith("%"):
            fail(path, lineno, "unknown directive")
        if not text[0].isspace():
            m = ROW_RE.match(text)
            if not m:
                fail(path, lineno, "expected a row: a number" + (" and a symbolic name" if named else ""))
            number = int(m.group(1))
            name = m.group(2)
            if number >= rows and not (own and OWN_TEXT_BASE <= number < OWN_TEXT_LIMIT):
                extra = f" or {OWN_TEXT_BASE}..{OWN_TEXT_LIMIT - 1}" if own else ""
                fail(path, lineno, f"row {number} is outside 0..{rows - 1}{extra}")
            if number in table:
                fail(path, lineno, f"duplicate row {number} (first at line {table[number][2]})")
            if named:
                if not name:
                    fail(path, lineno, f"row {number} has no symbolic name")
                nm = NAME_RE.match(name)
                if not nm:
                    fail(path, lineno, f"'{name}' is not a symbolic name (_MNEMONIC followed by the number)")
                if int(nm.group(2)) != number or nm.group(2) != str(number):
                    fail(path, lineno, f"'{name}' must end in its row number {number}")
                if name in names:
                    fail(path, lineno, f"duplicate symbolic name {name} (first at line {names[name]})")
                names[name] = lineno
            elif name:
                fail(path, lineno, "function rows carry no symbolic name")
            current = number
            table[number] = (name, {}, lineno)
            continue
        m = LANG_RE.match(text)
        if not m:
            fail(path, lineno, "expected '  xx: text' (two-letter language code, colon, blank, text)")
        if current is None:
            fail(path, lineno, "a text before the first row")
        lang, raw = m.group(1), m.group(2)
        if lang == "id" and ids is not None:
            if current is None or not raw or not re.fullmatch(r"[A-Z0-9_]+", raw):
                fail(path, lineno, "an id is capitals, digits and '_'")
            if current in ids:
                fail(path, lineno, f"row {current} has two ids")
            ids[current] = raw
            continue
        if lang not in LANGS:
            fail(path, lineno, f"unknown language '{lang}' (known: {' '.join(LANGS)})")
        texts = table[current][1]
        if lang in texts:
            fail(path, lineno, f"row {current} has two '{lang}' texts")
        if raw is None or raw == "":
            fail(path, lineno, 'empty text; leave the line out or write ""')
        texts[lang] = decode_text(raw, path, lineno)
    missing = [n for n in range(rows) if n not in table]
    if missing:
        shown = ", ".join(str(n) for n in missing[:10]) + (" ..." if len(missing) > 10 else "")
        fail(path, len(lines), f"{len(missing)} row(s) missing: {shown}")
    return table, copies


def c_string(data):
    out = ['"']
    for b in data:
        if b == 0x22:
            out.append('\\"')
        elif b == 0x5C:
            out.append("\\\\")
        elif b == 0x3F:
            out.append("\\?")
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append(f"\\{b:03o}")
    out.append('"')
    return "".join(out)


def columns(texts, copies, default):
    row = dict(texts)
    for dst, src in copies:
        if dst not in row and src in row:
            row[dst] = row[src]
    return [row.get(lang, default) for lang in LANGS]


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except OSError:
        pass
    write_file(path, content)


def write_file(path, content):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(content)
    os.replace(tmp, path)


def function_ids(functions, ids, path):
    """[(identifier, number)] of every row with an id or an English name."""
    out = []
    seen = {}
    for number in range(FUNCTION_ROWS):
        _, row, line = functions[number]
        ident = ids.get(number) or (function_id(row["en"]) if "en" in row else None)
        if not ident:
            continue
        if not re.fullmatch(r"[A-Z0-9_]+", ident):
            fail(path, line, f"function {number}: '{ident}' is no identifier; give the row an id line")
        if ident in seen:
            fail(path, line, f"function {number}: identifier FN_{ident} already names function {seen[ident]}; "
                             "give the row an id line")
        seen[ident] = number
        out.append((ident, number))
    return out


def parse_commands(path):
    """{'cmd': [(name, number, line)], 'pc': [...]} from the command table."""
    sections = {"cmd": [], "pc": []}
    current = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for lineno, text in enumerate(lines, 1):
        text = text.split("#", 1)[0].strip()
        if not text:
            continue
        m = re.fullmatch(r"\[(cmd|pc)\]", text)
        if m:
            current = m.group(1)
            continue
        m = re.fullmatch(r"([A-Z][A-Z0-9_]*)\s+(0x[0-9A-Fa-f]+|[0-9]+)", text)
        if not m or current is None:
            fail(path, lineno, "expected '[cmd]', '[pc]' or a row 'NAME NUMBER' under one of them")
        sections[current].append((m.group(1), int(m.group(2), 0), lineno))
    for name, rows in sections.items():
        names, numbers = {}, {}
        for ident, number, line in rows:
            if ident in names:
                fail(path, line, f"{ident} twice (first at line {names[ident]})")
            if number in numbers:
                fail(path, line, f"{ident} has the number of {numbers[number]}")
            names[ident] = line
            numbers[number] = ident
    return sections


def generate(texts_path, functions_path, out_dir, commands_path=None):
    texts, text_copies = parse(texts_path, TEXT_ROWS, named=True, own=True)
    ids = {}
    functions, fn_copies = parse(functions_path, FUNCTION_ROWS, named=False, ids=ids)
    for number, (_, row, line) in functions.items():
        for lang, value in row.items():
            if not value:
                fail(functions_path, line, f"function {number}: an empty name; leave the line out for UNKNOWN")
    fn_ids = function_ids(functions, ids, functions_path)
    own = sorted(n for n in texts if n >= OWN_TEXT_BASE)
    own_count = (own[-1] - OWN_TEXT_BASE + 1) if own else 0
    for n in own:
        if "en" not in texts[n][1]:
            fail(texts_path, texts[n][2], f"row {n}: the program's own texts need an English text")

    header = [
        "// Generated by tools/gen_texts.py from data/texts; do not edit.",
        "#pragma once",
        "",
        "namespace lt {",
        "",
        "constexpr int MAX_PROMPTS = %d;         // text numbers 0..%d" % (TEXT_ROWS, TEXT_ROWS - 1),
        "constexpr int NUM_FUNCTION_NAMES = %d;  // function numbers 0..%d" % (FUNCTION_ROWS, FUNCTION_ROWS - 1),
        "constexpr int NUM_LANGUAGES = %d;" % len(LANGS),
        "// The program's own texts: numbers OWN_TEXT_BASE..+NUM_OWN_TEXTS-1.",
        "constexpr int OWN_TEXT_BASE = %d;" % OWN_TEXT_BASE,
        "constexpr int NUM_OWN_TEXTS = %d;" % own_count,
        "",
        "// Text numbers by their symbolic names.",
        "enum TextId : int {",
    ]
    for number in list(range(TEXT_ROWS)) + own:
        header.append(f"    {texts[number][0]} = {number},")
    header += [
        "};",
        "",
        "// Row-major: the nine language columns of one row stand together.",
        "extern const char* const kMasterTexts[MAX_PROMPTS][NUM_LANGUAGES];",
        "extern const char* const kFunctionNames[NUM_FUNCTION_NAMES][NUM_LANGUAGES];",
        "// Own texts; an empty column is one without a translation.",
        "extern const char* const kOwnTexts[NUM_OWN_TEXTS > 0 ? NUM_OWN_TEXTS : 1][NUM_LANGUAGES];",
        "",
        "}  // namespace lt",
        "",
    ]
    fn_header = [
        "// Generated by tools/gen_texts.py from data/texts/function_names.txt; do not edit.",
        "#pragma once",
        "",
        "namespace lt {",
        "",
        "// The key functions by name.",
        "enum FunctionNumber : int {",
    ] + [f"    FN_{ident} = {number}," for ident, number in fn_ids] + ["};", "", "}  // namespace lt", ""]

    body = [
        "// Generated by tools/gen_texts.py from data/texts; do not edit.",
        "// Windows-1252 byte strings; columns: " + " ".join(LANGS) + ".",
        '#include "core/text_ids.h"',
        "",
        "namespace lt {",
        "",
        "const char* const kMasterTexts[MAX_PROMPTS][NUM_LANGUAGES] = {",
    ]
    for number in range(TEXT_ROWS):
        name, row, _ = texts[number]
        cols = columns(row, text_copies, b"")
        body.append(f"    /* {number} {name} */ {{" + ", ".join(c_string(c) for c in cols) + "},")
    body += ["};", "", "const char* const kFunctionNames[NUM_FUNCTION_NAMES][NUM_LANGUAGES] = {"]
    for number in range(FUNCTION_ROWS):
        _, row, _ = functions[number]
        cols = columns(row, fn_copies, UNKNOWN)
        body.append(f"    /* {number} */ {{" + ", ".join(c_string(c) for c in cols) + "},")
    body += ["};", "", "const char* const kOwnTexts[NUM_OWN_TEXTS > 0 ? NUM_OWN_TEXTS : 1][NUM_LANGUAGES] = {"]
    for number in range(OWN_TEXT_BASE, OWN_TEXT_BASE + max(own_count, 1)):
        name, row, _ = texts.get(number, ("", {}, 0))
        cols = columns(row, [], b"")
        body.append(f"    /* {number} {name} */ {{" + ", ".join(c_string(c) for c in cols) + "},")
    body += ["};", "", "}  // namespace lt", ""]

    os.makedirs(out_dir, exist_ok=True)
    write_if_changed(os.path.join(out_dir, "text_ids.h"), "\n".join(header))
    write_if_changed(os.path.join(out_dir, "function_ids.h"), "\n".join(fn_header))
    if commands_path:
        sections = parse_commands(commands_path)
        cmd_header = [
            "// Generated by tools/gen_texts.py from data/texts/commands.txt; do not edit.",
            "#pragma once",
            "",
            "#include <cstdint>",
            "",
            "namespace lt::cmd {",
            "",
            "// The PC shell's command ids.",
        ] + [f"constexpr int {n} = {v};" for n, v, _ in sections["cmd"]] + [
            "",
            "}  // namespace lt::cmd",
            "",
            "namespace lt {",
            "",
            "// Device PC-key codes of the host's commands.",
        ] + [f"constexpr uint32_t PC_CMD_{n} = 0x{v:04X};" for n, v, _ in sections["pc"]] + [
            "",
            "}  // namespace lt",
            "",
        ]
        write_if_changed(os.path.join(out_dir, "command_ids.h"), "\n".join(cmd_header))
    # The tables are always rewritten: they are the build's output and must be
    # newer than the sources; the header keeps its date unless it changed.
    write_file(os.path.join(out_dir, "text_tables.cpp"), "\n".join(body))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--texts", required=True, help="master text table source")
    ap.add_argument("--functions", required=True, help="function-name table source")
    ap.add_argument("--commands", help="command table source")
    ap.add_argument("--out-dir", required=True, help="where the headers and text_tables.cpp go")
    args = ap.parse_args(argv)
    try:
        generate(args.texts, args.functions, args.out_dir, args.commands)
    except SourceError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
