#!/usr/bin/env python3
"""scripts/coverage.sh's report: line and branch coverage of the launcher's files.

Reads every gcov notes file of the launcher code in the build (a unit that no process
ran counts as not executed), merges what several units say of one source line (a header's
inline functions), and prints per file and for three groups of lines:

  runs on Windows  every line but the Wine-only ones
  Windows-only     lines of the Windows forms
  Wine-only        lines of the Wine forms

A line's group is its function's: a function of target/wine/, or named wine_* or unix_*,
is a Wine form; a function named windows_* is a Windows form; WINDOWS_ONLY and WINE_ONLY
below name the few that keep older names. Lines outside every function (none that run)
belong to the file's group.

Then it names the tests whose processes end without writing counts (TerminateProcess,
ExitProcess or the fail-fast end), found in their sources.
"""
import argparse
import gzip
import json
import os
import re
import subprocess
import sys
from collections import defaultdict

LAUNCHER_FOLDERS = ("base", "paths", "target", "payload", "launcher")
WINE_FOLDERS = ("target/wine/",)

# Windows forms and Wine forms whose names do not say so: (file, function).
WINDOWS_ONLY = {
    ("target/cached/trusted_chain.cpp", "is_trusted_sid"),
    ("target/cached/trusted_chain.cpp", "security_trusted"),
    ("target/cached/trusted_chain.cpp", "open_level"),
    ("target/cached/kept_check.cpp", "check_below"),
}
WINE_ONLY = {
    ("target/deletion/aside_delete.cpp", "keep_aside_folder"),
    ("target/deletion/aside_delete.cpp", "split_unix_names"),
}

NO_COUNT_PATTERNS = [
    (re.compile(r"\bTerminateProcess\s*\("), "TerminateProcess"),
    (re.compile(r"\bExitProcess\s*\("), "ExitProcess"),
    (re.compile(r"kAbnormalStatus"), "fail-fast end"),
]


def function_group(relative, name):
    short = name.split("(")[0].split("::")[-1]
    if relative.startswith(WINE_FOLDERS) or (relative, short) in WINE_ONLY:
        return "wine"
    if short.startswith(("wine_", "unix_")) or "_on_wine" in short:
        return "wine"
    if short.startswith("windows_") or (relative, short) in WINDOWS_ONLY:
        return "windows"
    return "shared"


def run_gcov(gcov, notes_files, work):
    """gcov's JSON for each notes file, read from the .gcov.json.gz files it writes."""
    os.makedirs(work, exist_ok=True)
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    batch = 40
    for start in range(0, len(notes_files), batch):
        subprocess.run([gcov, "--json-format", "--branch-probabilities", "--demangled-names",
                        "--preserve-paths"] + notes_files[start:start + batch],
                       cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    for name in sorted(os.listdir(work)):
        if name.endswith(".gcov.json.gz"):
            with gzip.open(os.path.join(work, name), "rt") as handle:
                yield json.load(handle)


def collect(root, build, gcov):
    notes = []
    for folder in LAUNCHER_FOLDERS:
        for base, _, files in os.walk(os.path.join(build, folder)):
            notes += [os.path.join(base, f) for f in files if f.endswith(".gcno")]
    lines = defaultdict(dict)      # file -> line -> count
    branches = defaultdict(dict)   # file -> (line, index) -> taken
    groups = defaultdict(dict)     # file -> line -> group
    for document in run_gcov(gcov, sorted(notes), os.path.join(build, "coverage-json")):
        for source in document.get("files", []):
            path = os.path.normpath(os.path.join(document.get("current_working_directory", ""), source["file"]))
            relative = os.path.relpath(path, root)
            if relative.startswith("..") or not relative.startswith(LAUNCHER_FOLDERS):
                continue
            ranges = [(f["start_line"], f["end_line"], function_group(relative, f.get("demangled_name", f["name"])))
                      for f in source.get("functions", [])]
            for line in source.get("lines", []):
                number = line["line_number"]
                lines[relative][number] = lines[relative].get(number, 0) + line["count"]
                group = None
                for first, last, function_kind in ranges:
                    if first <= number <= last:
                        group = function_kind
                if group is None:
                    group = "wine" if relative.startswith(WINE_FOLDERS) else "shared"
                groups[relative][number] = group
                for index, branch in enumerate(line.get("branches", [])):
                    if branch.get("throw"):
                        continue
                    key = (number, index)
                    branches[relative][key] = branches[relative].get(key, False) or branch["count"] > 0
    return lines, branches, groups


def percent(part, whole):
    return f"{100.0 * part / whole:5.1f}%" if whole else "    -"


def report(lines, branches, groups):
    print(f"{'file':<44} {'lines':>15} {'branches':>15}")
    totals = defaultdict(lambda: [0, 0, 0, 0])
    for relative in sorted(lines):
        executed = sum(1 for count in lines[relative].values() if count > 0)
        taken = sum(1 for value in branches[relative].values() if value)
        print(f"{relative:<44} {executed:>5}/{len(lines[relative]):<5} {percent(executed, len(lines[relative]))}"
              f" {taken:>5}/{len(branches[relative]):<5} {percent(taken, len(branches[relative]))}")
        for number, count in lines[relative].items():
            group = groups[relative][number]
            names = ["all"]
            if group != "wine":
                names.append("runs on Windows")
            if group == "windows":
                names.append("Windows-only")
            if group == "wine":
                names.append("Wine-only")
            for name in names:
                totals[name][0] += count > 0
                totals[name][1] += 1
        for (number, _), value in branches[relative].items():
            group = groups[relative].get(number, "shared")
            names = ["all"]
            if group != "wine":
                names.append("runs on Windows")
            if group == "windows":
                names.append("Windows-only")
            if group == "wine":
                names.append("Wine-only")
            for name in names:
                totals[name][2] += value
                totals[name][3] += 1
    print()
    print(f"{'group':<44} {'lines':>15} {'branches':>15}")
    for name in ("runs on Windows", "Windows-only", "Wine-only", "all"):
        t = totals[name]
        print(f"{name:<44} {t[0]:>5}/{t[1]:<5} {percent(t[0], t[1])} {t[2]:>5}/{t[3]:<5} {percent(t[2], t[3])}")


def tests_without_counts(tests_folder):
    """Tests (by name) whose bodies end a process in a way that writes no counts."""
    found = []
    start = re.compile(r"^(TEST|TEST_F|TEST_P)\((\w+),\s*(\w+)\)")
    for name in sorted(os.listdir(tests_folder)):
        if not name.endswith("_test.cpp"):
            continue
        with open(os.path.join(tests_folder, name), encoding="utf-8") as handle:
            text = handle.read().splitlines()
        current, body = None, []
        for line in text + ["TEST(end, end)"]:
            match = start.match(line)
            if match:
                if current:
                    ways = sorted({why for pattern, why in NO_COUNT_PATTERNS if pattern.search("\n".join(body))})
                    if ways:
                        found.append((current, ways))
                current, body = f"{match.group(2)}.{match.group(3)}", []
            elif current:
                body.append(line)
    for script in sorted(os.listdir(tests_folder)):
        if script.endswith(".sh"):
            with open(os.path.join(tests_folder, script), encoding="utf-8") as handle:
                if re.search(r"kill -9|taskkill|end-session", handle.read()):
                    found.append((script, ["killed or ended by the session"]))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--gcov", required=True)
    parser.add_argument("--tests", required=True)
    arguments = parser.parse_args()
    lines, branches, groups = collect(arguments.root, arguments.build, arguments.gcov)
    if not lines:
        print("coverage: no gcov notes in", arguments.build, file=sys.stderr)
        return 1
    report(lines, branches, groups)
    print()
    print("Tests whose processes (or some of them) end without writing counts:")
    for test, ways in tests_without_counts(arguments.tests):
        print(f"  {test}: {', '.join(ways)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
