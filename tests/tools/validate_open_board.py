#!/usr/bin/env python3
"""Validates board files (.obf), packages (.obz) and board logs (.obl) against
the schemas in tests/fixtures/open-board, plus what a schema cannot say: grid
rows and columns as the order holds them, ids unique, grid cells, image_id and
sound_id naming listed items, manifest paths and load_board paths present in
the package.

    validate_open_board.py --schemas DIR FILE...      exit 0 when all are valid
    validate_open_board.py --schemas DIR --expect-invalid FILE...
                                                      exit 0 when each is refused
    validate_open_board.py --schemas DIR --app PROGRAM --fixtures DIR [FILE...]
                                                      also what PROGRAM exports
"""
import argparse
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

import jsonschema


def load_schema(path, definition=None):
    with open(path, encoding="utf-8") as f:
        schema = json.load(f)
    if definition:
        schema = dict(schema)
        schema.pop("oneOf", None)
        schema["$ref"] = "#/definitions/" + definition
    return schema


def schema_errors(schema, doc, where):
    v = jsonschema.Draft7Validator(schema)
    return ["%s: %s at /%s" % (where, e.message, "/".join(str(p) for p in e.absolute_path))
            for e in sorted(v.iter_errors(doc), key=lambda e: list(e.absolute_path))]


def board_errors(board, where, files=None):
    out = []
    buttons = board.get("buttons", [])
    ids = [b.get("id") for b in buttons if isinstance(b, dict)]
    if len(ids) != len(set(ids)):
        out.append(where + ": button ids are not unique")
    for kind, ref in (("images", "image_id"), ("sounds", "sound_id")):
        listed = [m.get("id") for m in board.get(kind, []) if isinstance(m, dict)]
        if len(listed) != len(set(listed)):
            out.append("%s: %s ids are not unique" % (where, kind))
        for b in buttons:
            if isinstance(b, dict) and ref in b and b[ref] not in listed:
                out.append("%s: button %s names %s %s, which is not listed" % (where, b.get("id"), ref, b[ref]))
        for m in board.get(kind, []):
            if isinstance(m, dict) and "path" in m and files is not None and m["path"] not in files:
                out.append("%s: %s %s: the package lacks %s" % (where, kind, m.get("id"), m["path"]))
            if isinstance(m, dict) and "path" in m and files is None and "data" not in m:
                out.append("%s: %s %s has a path outside a package" % (where, kind, m.get("id")))
    grid = board.get("grid", {})
    order = grid.get("order", [])
    if isinstance(order, list):
        if len(order) != grid.get("rows"):
            out.append("%s: grid order has %d rows, not %s" % (where, len(order), grid.get("rows")))
        for r, row in enumerate(order):
            if isinstance(row, list) and len(row) != grid.get("columns"):
                out.append("%s: grid row %d has %d cells, not %s" % (where, r, len(row), grid.get("columns")))
            for cell in row if isinstance(row, list) else []:
                if cell is not None and cell not in ids:
                    out.append("%s: grid cell %s names no button" % (where, cell))
    for b in buttons:
        lb = b.get("load_board") if isinstance(b, dict) else None
        if isinstance(lb, dict) and "path" in lb and files is not None and lb["path"] not in files:
            out.append("%s: button %s opens %s, which the package lacks" % (where, b.get("id"), lb["path"]))
    return out


def obf_errors(schemas, name, data):
    try:
        board = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        return ["%s: not JSON (%s)" % (name, e)]
    board_schema = load_schema(schemas + "/open-board-0.1.schema.json", "board")
    return schema_errors(board_schema, board, name) or board_errors(board, name)


def obz_errors(schemas, name, data):
    try:
        z = zipfile.ZipFile(io.BytesIO(data))
        files = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
    except zipfile.BadZipFile as e:
        return ["%s: not a ZIP (%s)" % (name, e)]
    if "manifest.json" not in files:
        return [name + ": no manifest.json"]
    try:
        manifest = json.loads(files["manifest.json"])
    except ValueError as e:
        return [name + ": manifest.json is not JSON (%s)" % e]
    errors = schema_errors(load_schema(schemas + "/open-board-0.1.schema.json", "manifest"), manifest,
                           name + ":manifest.json")
    if errors:
        return errors
    paths = manifest["paths"]
    if manifest["root"] not in files:
        errors.append(name + ": the root %s is not in the package" % manifest["root"])
    for kind in ("boards", "images", "sounds"):
        for i, p in paths.get(kind, {}).items():
            if p not in files:
                errors.append("%s: manifest %s %s: %s is not in the package" % (name, kind, i, p))
    board_schema = load_schema(schemas + "/open-board-0.1.schema.json", "board")
    media = {"images": {}, "sounds": {}}
    for bid, p in paths["boards"].items():
        where = "%s:%s" % (name, p)
        try:
            board = json.loads(files.get(p, b"{}"))
        except ValueError as e:
            errors.append("%s: not JSON (%s)" % (where, e))
            continue
        e = schema_errors(board_schema, board, where) or board_errors(board, where, files)
        errors += e
        if not e and board["id"] != bid:
            errors.append("%s: the manifest lists it as %s, its id is %s" % (where, bid, board["id"]))
        # Image and sound ids are unique in a package: one id, one picture.
        for kind in media:
            for m in board.get(kind, []):
                key = m.get("path") or m.get("data") or m.get("url")
                if media[kind].setdefault(m.get("id"), key) != key:
                    errors.append("%s: %s id %s names two different files" % (where, kind, m.get("id")))
    return errors


def obl_errors(schemas, name, data):
    text = data.decode("utf-8")
    # An optional notice comment before the JSON.
    stripped = text.lstrip()
    if stripped.startswith("/*"):
        end = stripped.find("*/")
        if end < 0:
            return [name + ": the notice comment does not end"]
        stripped = stripped[end + 2:]
    try:
        log = json.loads(stripped)
    except ValueError as e:
        return ["%s: not JSON (%s)" % (name, e)]
    errors = schema_errors(load_schema(schemas + "/open-board-log-0.1.schema.json"), log, name)
    if errors:
        return errors
    seen = set()
    for s in log["sessions"]:
        stamps = [e["timestamp"] for e in s["events"]]
        if stamps != sorted(stamps):
            errors.append("%s: session %s: events out of time order" % (name, s["id"]))
        if s["events"] and (s["started"] > stamps[0] or s["ended"] < stamps[-1]):
            errors.append("%s: session %s: events outside started..ended" % (name, s["id"]))
        for e in s["events"]:
            if e["id"] in seen:
                errors.append("%s: event id %s twice" % (name, e["id"]))
            seen.add(e["id"])
    return errors


def errors_of(schemas, path):
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".obz"):
        return obz_errors(schemas, path, data)
    if path.endswith(".obl"):
        return obl_errors(schemas, path, data)
    return obf_errors(schemas, path, data)


def run_program(app, home, args, script=None):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    r = subprocess.run([app, "--home", home] + args, input=script, capture_output=True, text=True, env=env,
                       timeout=600)
    if r.returncode != 0:
        raise SystemExit("%s %s failed (%d):\n%s%s" % (app, " ".join(args), r.returncode, r.stdout, r.stderr))
    return r.stdout


def exported_by(app, fixtures, out):
    """What the program writes: each first-start area (the icon-sequence
    keyboard with its activities, two page sets), one page as a board file,
    the hand-written linked package (which links a board it lacks on purpose)
    imported and written again, and a usage log as an open board log."""
    home = os.path.join(out, "home")
    os.makedirs(home)
    files = []
    for area in (1, 2, 3):
        files.append(os.path.join(out, "area%d.obz" % area))
        run_program(app, home, ["--export-obf", files[-1], "--area", str(area)])
    files.append(os.path.join(out, "home-page.obf"))
    run_program(app, home, ["--export-obf", files[-1], "--area", "2", "--pages", "Home"])
    linked = os.path.join(out, "linked.obz")
    with zipfile.ZipFile(linked, "w") as z:
        src = os.path.join(fixtures, "linked")
        for root, _, names in os.walk(src):
            for n in names:
                z.write(os.path.join(root, n), os.path.relpath(os.path.join(root, n), src))
    run_program(app, home, ["--import-obf", linked, "--area", "5"])
    files.append(os.path.join(out, "area5.obz"))
    run_program(app, home, ["--export-obf", files[-1], "--area", "5"])
    files.append(os.path.join(out, "log.obl"))
    run_program(app, home, ["--headless"],
                "pc DataLog\nselect Data Logging up\nselect OK\n"
                "key 0\nkey 55\nkey 0\nkey 7\nkey 112\n"
                "pc UserAreas\nselect Switch to User Area\nselect User Area 2: Beginner 15\n"
                "touch 60 160\ntouch 190 290\ntouch 60 160\n"
                "pc DataLog\nselect Data Logging up\nselect Data Logging up\n"
                "file %s\nselect Save Data Log to PC\npc Enter\nselect OK\nquit\n" % files[-1])
    return files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--schemas", required=True)
    ap.add_argument("--expect-invalid", action="store_true")
    ap.add_argument("--app", help="also validate what this program exports")
    ap.add_argument("--fixtures", help="the hand-written board fixtures (with linked/)")
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="lt-open-board-")
    try:
        if a.app:
            a.files += exported_by(a.app, a.fixtures, tmp)
        result = check(a)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return result


def check(a):
    failed = False
    for path in a.files:
        errors = errors_of(a.schemas, path)
        if a.expect_invalid:
            if not errors:
                print("%s: accepted, but it is invalid" % path)
                failed = True
            else:
                print("%s: refused as expected: %s" % (path, errors[0]))
        else:
            for e in errors[:20]:
                print(e)
            failed = failed or bool(errors)
            if not errors:
                print("%s: valid" % path)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
