#!/usr/bin/env python3
"""The text-table generator refuses malformed sources with file:line and the reason."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import gen_texts  # noqa: E402


def text_rows(edit=None):
    rows = {n: [f"{n} _T{n}", f"  en: text {n}", f"  es: texto {n}"] for n in range(gen_texts.TEXT_ROWS)}
    if edit:
        edit(rows)
    return "\n".join(line for n in sorted(rows) for line in rows[n]) + "\n"


def function_rows(edit=None):
    rows = {n: [str(n)] for n in range(gen_texts.FUNCTION_ROWS)}
    rows[45] += ["  en: OK", "  es: ACEPTAR"]
    if edit:
        edit(rows)
    return "\n".join(line for n in sorted(rows) for line in rows[n]) + "\n"


class GeneratorTest(unittest.TestCase):
    def run_generator(self, texts, functions):
        with tempfile.TemporaryDirectory() as d:
            tp, fp = os.path.join(d, "texts.txt"), os.path.join(d, "functions.txt")
            with open(tp, "w", encoding="utf-8") as f:
                f.write(texts)
            with open(fp, "w", encoding="utf-8") as f:
                f.write(functions)
            gen_texts.generate(tp, fp, os.path.join(d, "out"))
            with open(os.path.join(d, "out", "text_tables.cpp"), encoding="utf-8") as f:
                tables = f.read()
            with open(os.path.join(d, "out", "text_ids.h"), encoding="utf-8") as f:
                ids = f.read()
            return ids, tables

    def test_valid_sources_give_both_tables(self):
        def edit(rows):
            rows[7] = ["7 _GLYPH7", "  en: \\x18", '  es: " Área\\n"']
        ids, tables = self.run_generator(text_rows(edit), function_rows())
        self.assertIn("_GLYPH7 = 7,", ids)
        self.assertIn('/* 7 _GLYPH7 */ {"\\030", "", "", "", "", " \\301rea\\012", "", "", ""}', tables)
        self.assertIn('/* 45 */ {"OK", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "ACEPTAR",', tables)

    def test_copy_directive_fills_missing_column(self):
        ids, tables = self.run_generator("%copy gb en\n" + text_rows(), function_rows())
        self.assertIn('/* 3 _T3 */ {"text 3", "", "", "", "", "texto 3", "", "text 3", ""}', tables)

    def test_malformed_sources_are_refused(self):
        def dup_number(rows):
            rows[5] = rows[5] + ["5 _OTHER5", "  en: again"]

        def wrong_suffix(rows):
            rows[9] = ["9 _NINE8", "  en: nine"]

        def missing_row(rows):
            del rows[1182]

        def bad_language(rows):
            rows[3] = rows[3] + ["  xx: what"]

        def two_english(rows):
            rows[3] = rows[3] + ["  en: twice"]

        def not_cp1252(rows):
            rows[4] = ["4 _T4", "  en: \u03a9mega"]

        def open_quote(rows):
            rows[4] = ["4 _T4", '  en: "open']

        def bad_escape(rows):
            rows[4] = ["4 _T4", "  en: a\\qb"]

        def trailing_blank(rows):
            rows[4] = ["4 _T4", "  en: blank "]

        def nul_byte(rows):
            rows[4] = ["4 _T4", "  en: a\\x00b"]

        def no_name(rows):
            rows[4] = ["4"]

        def fn_empty_name(rows):
            rows[12] = ["12", '  es: ""']

        def fn_missing(rows):
            del rows[250]

        cases = [
            (dup_number, None, "duplicate row 5"),
            (wrong_suffix, None, "must end in its row number 9"),
            (missing_row, None, "1 row(s) missing: 1182"),
            (bad_language, None, "unknown language 'xx'"),
            (two_english, None, "row 3 has two 'en' texts"),
            (not_cp1252, None, "no Windows-1252 form"),
            (open_quote, None, "must end with"),
            (bad_escape, None, "unknown escape"),
            (trailing_blank, None, "quote the text"),
            (nul_byte, None, "\\x00"),
            (no_name, None, "has no symbolic name"),
            (None, fn_empty_name, "empty name"),
            (None, fn_missing, "row(s) missing: 250"),
        ]
        for text_edit, fn_edit, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(gen_texts.SourceError) as cm:
                    self.run_generator(text_rows(text_edit), function_rows(fn_edit))
                self.assertIn(message, str(cm.exception))
                self.assertRegex(str(cm.exception), r"\.txt:\d+: ")

    def test_own_texts_function_ids_and_commands(self):
        def own(rows):
            rows[2003] = ["2003 _OWN2003", "  en: mine %s", "  es: mío %s"]

        def ids(rows):
            rows[47] = ["47", "  id: LIGHT_UP", "  en: BACKLIGHT-UP"]
            rows[39] = ["39", "  en: PROMPTS-ON/OFF"]

        with tempfile.TemporaryDirectory() as d:
            cp = os.path.join(d, "commands.txt")
            with open(cp, "w", encoding="utf-8") as f:
                f.write("[cmd]\nNEW 32700 # a comment\n[pc]\nSETUP_KEY 0x4600\n")
            tp, fp = os.path.join(d, "t.txt"), os.path.join(d, "f.txt")
            with open(tp, "w", encoding="utf-8") as f:
                f.write(text_rows(own))
            with open(fp, "w", encoding="utf-8") as f:
                f.write(function_rows(ids))
            gen_texts.generate(tp, fp, os.path.join(d, "out"), cp)
            read = lambda name: open(os.path.join(d, "out", name), encoding="utf-8").read()
            self.assertIn("_OWN2003 = 2003,", read("text_ids.h"))
            self.assertIn("NUM_OWN_TEXTS = 4;", read("text_ids.h"))
            self.assertIn('/* 2003 _OWN2003 */ {"mine %s", "", "", "", "", "m\\355o %s", "", "", ""}',
                          read("text_tables.cpp"))
            self.assertIn("FN_LIGHT_UP = 47,", read("function_ids.h"))
            self.assertIn("FN_PROMPTS_ON_OFF = 39,", read("function_ids.h"))
            self.assertIn("FN_OK = 45,", read("function_ids.h"))
            self.assertIn("constexpr int NEW = 32700;", read("command_ids.h"))
            self.assertIn("constexpr uint32_t PC_CMD_SETUP_KEY = 0x4600;", read("command_ids.h"))

    def test_clashing_ids_and_commands_are_refused(self):
        def same_id(rows):
            rows[46] = ["46", "  en: OK"]

        def own_without_english(rows):
            rows[2001] = ["2001 _OWN2001", "  es: solo"]

        cases = [
            (None, same_id, None, "already names function 45"),
            (own_without_english, None, None, "need an English text"),
            (None, None, "[cmd]\nNEW 1\nOPEN 1\n", "OPEN has the number of NEW"),
            (None, None, "NEW 1\n", "expected '[cmd]'"),
        ]
        for text_edit, fn_edit, commands, message in cases:
            with self.subTest(message=message), tempfile.TemporaryDirectory() as d:
                paths = [os.path.join(d, n) for n in ("t.txt", "f.txt", "c.txt")]
                for path, body in zip(paths, (text_rows(text_edit), function_rows(fn_edit), commands or "[cmd]\n")):
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(body)
                with self.assertRaises(gen_texts.SourceError) as cm:
                    gen_texts.generate(paths[0], paths[1], os.path.join(d, "out"), paths[2])
                self.assertIn(message, str(cm.exception))

    def test_duplicate_names_are_refused(self):
        # Names carry their number, so a repeated name also repeats a number:
        # the generator reports the number first.
        def edit(rows):
            rows[6] = rows[6] + ["6 _T6"]
        with self.assertRaises(gen_texts.SourceError) as cm:
            self.run_generator(text_rows(edit), function_rows())
        self.assertIn("duplicate row 6", str(cm.exception))

    def test_main_reports_and_fails(self):
        with tempfile.TemporaryDirectory() as d:
            tp = os.path.join(d, "t.txt")
            with open(tp, "w", encoding="utf-8") as f:
                f.write("0 _E0\n")
            err = io.StringIO()
            with contextlib.redirect_stderr(err):
                rc = gen_texts.main(["--texts", tp, "--functions", tp, "--out-dir", d])
        self.assertEqual(rc, 1)
        self.assertIn("error: ", err.getvalue())
        self.assertIn("row(s) missing", err.getvalue())


if __name__ == "__main__":
    unittest.main()
