#!/usr/bin/env python3
"""Snapshots of a planted Wine prefix and their comparison, for the acceptance run.

  compare.py norm-reg EXPORT.reg...        registry exports (UTF-16, `reg export`) as one
                                           sorted line per key and per value
  compare.py check PRE POST MANIFEST RULES  compares two snapshot folders (see acceptance.sh)

A snapshot folder holds: registry.txt (norm-reg output of every hive), files.txt (the drive_c
tree: "d path", "f path size", "l path -> target"), services.txt ("name state") and
processes.txt (image names). The manifest is the planting tool's (plant.sh). RULES is a file
of expected changes, one per line: "<area> <regex> <why>", area one of registry, files,
services, processes; a changed line of that area that matches the regex (searched, case
sensitive) is expected.

`check` prints every difference with how it is explained and every manifest item with its
state, and exits 1 when a difference is unexplained, a product trace is left, or a
look-alike is missing.
"""
import re
import sys

HKCU_PREFIX = "HKEY_USERS\\S-1-5-21-0-0-0-1000"  # Wine's logged-on user


def read_lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\n") for line in f]


def norm_reg(paths):
    out = []
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        text = data.decode("utf-16") if data[:2] in (b"\xff\xfe", b"\xfe\xff") else data.decode("utf-8", "replace")
        key = None
        pending = ""
        for raw in text.replace("\r\n", "\n").split("\n"):
            line = pending + raw.strip() if pending else raw
            pending = ""
            if line.endswith("\\") and not line.startswith("["):
                pending = line[:-1]
                continue
            if line.startswith("[") and line.endswith("]"):
                key = line[1:-1]
                out.append(key)
            elif key is not None and line and not line.startswith(";") and line.strip():
                out.append(key + "\t" + line)
    for line in sorted(set(out)):
        print(line)


def to_reg_path(key):
    """Manifest key (HKLM\\..., HKCU\\...) as it appears in an export."""
    if key.startswith("HKLM\\"):
        return "HKEY_LOCAL_MACHINE\\" + key[5:]
    if key.startswith("HKCU\\"):
        return HKCU_PREFIX + "\\" + key[5:]
    return key


def under(path, prefix, sep="\\"):
    p, q = path.lower(), prefix.lower()
    return p == q or p.startswith(q + sep)


def reg_key_of(line):
    return line.split("\t", 1)[0]


def unix_rel(win_path):
    """C:\\a\\b -> a/b (relative to drive_c), as in files.txt."""
    p = re.sub(r"^[A-Za-z]:\\?", "", win_path)
    return p.replace("\\", "/")


def file_path_of(line):
    kind, rest = line.split(" ", 1)
    if kind == "f":
        return rest.rsplit(" ", 1)[0]
    if kind == "l":
        return rest.split(" -> ", 1)[0]
    return rest


def check(pre_dir, post_dir, manifest_path, rules_path):
    manifest = []
    for line in read_lines(manifest_path):
        if line.strip():
            expect, kind, subject, description = (line.split("\t") + ["", "", "", ""])[:4]
            manifest.append((expect, kind, subject, description))
    rules = []
    for line in read_lines(rules_path):
        if not line.strip() or line.startswith("#"):
            continue
        area, regex, why = line.split(None, 2)
        rules.append((area, re.compile(regex), why))

    failures = 0
    gone_keys = [to_reg_path(s) for e, k, s, _ in manifest if e == "gone" and k == "key"]
    gone_paths = [unix_rel(s) for e, k, s, _ in manifest if e == "gone" and k == "path"]
    gone_services = [s.lower() for e, k, s, _ in manifest if e == "gone" and k == "service"]
    # A service is registered under the Services key of the control set.
    gone_keys += ["HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\" + s for s in gone_services]
    gone_processes = {s.rsplit(" ", 1)[0] for e, k, s, _ in manifest if e == "gone" and k == "process"}

    def explain(area, line):
        if area == "registry" and any(under(reg_key_of(line), k) for k in gone_keys):
            return "product trace"
        if area == "files" and any(under(file_path_of(line), p, "/") for p in gone_paths):
            return "product trace"
        if area == "services" and line.split(" ")[0].lower() in gone_services:
            return "product trace"
        if area == "processes" and line in gone_processes:
            return "product trace"
        for a, regex, why in rules:
            if a == area and regex.search(line):
                return "expected: " + why
        return None

    snapshots = {}
    for area in ("registry", "files", "services", "processes"):
        pre = read_lines(f"{pre_dir}/{area}.txt")
        post = read_lines(f"{post_dir}/{area}.txt")
        snapshots[area] = post
        pre_set, post_set = set(pre), set(post)
        removed = sorted(pre_set - post_set)
        added = sorted(post_set - pre_set)
        if area == "processes":  # compare counts: several instances share one name
            removed, added = [], []
            for name in sorted(set(pre) | set(post)):
                a, b = pre.count(name), post.count(name)
                if a > b:
                    removed += [name] * (a - b)
                elif b > a:
                    added += [name] * (b - a)
        counts = {}
        for sign, lines in (("-", removed), ("+", added)):
            for line in lines:
                why = explain(area, line)
                if why is None:
                    failures += 1
                    print(f"UNEXPLAINED {area} {sign} {line}")
                else:
                    counts[why] = counts.get(why, 0) + 1
        for why, n in sorted(counts.items()):
            print(f"  {area}: {n} change(s): {why}")

    # Manifest items after the run.
    registry_keys = {reg_key_of(l).lower() for l in snapshots["registry"]}
    files = {file_path_of(l).lower() for l in snapshots["files"]}
    services = {l.split(" ")[0].lower(): l.split(" ", 1)[1] for l in snapshots["services"] if " " in l}
    processes = snapshots["processes"]
    for expect, kind, subject, description in manifest:
        if kind == "key":
            present = to_reg_path(subject).lower() in registry_keys
        elif kind == "path":
            present = unix_rel(subject).lower() in files
        elif kind == "service":
            state = services.get(subject.lower())
            present = state is not None
            if expect == "kept" and state != "running":
                present = False
        elif kind == "process":
            name, count = subject.rsplit(" ", 1)
            running = processes.count(name)
            present = running >= int(count) if expect == "kept" else running > 0
        else:
            continue  # hive keys are judged from the log (acceptance.sh)
        ok = present if expect == "kept" else (not present if expect == "gone" else True)
        state = "present" if present else "absent"
        mark = "ok  " if ok else "FAIL"
        if not ok:
            failures += 1
        print(f"{mark} {expect:5} {kind:7} {state:7} {subject}  ({description})")
    return 1 if failures else 0


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "norm-reg":
        norm_reg(sys.argv[2:])
        return 0
    if len(sys.argv) == 6 and sys.argv[1] == "check":
        return check(*sys.argv[2:6])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
