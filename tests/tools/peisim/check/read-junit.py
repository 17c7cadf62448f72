#!/usr/bin/env python3
"""`peisim test --junit` read by junitparser, a JUnit reader as CI servers have one: a suite of
a passing, a failing, a crashing, a skipped and a bad scenario gives its cases with their names,
classes, times, results and reports."""
import os
import pathlib
import subprocess
import sys
import tempfile

from junitparser import Error, Failure, JUnitXml, Skipped

peisim = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


with tempfile.TemporaryDirectory() as scratch:
    root = pathlib.Path(scratch)
    (root / "road").mkdir()
    files = {
        "road/passing.json": '{"name": "Recovery road", "boots": [{"expect": {"how": "completed"}}]}',
        "road/failing.json": '{"boots": [{"expect": {"how": "reset", "patterns": [2]}}]}',
        "crashing.json": '{"machine": {"rcba": "0xE00F48A1"}, "boots": [{"expect": {"how": "completed"}}]}',
        "skipped.json": '{"skip": "meant for --state", "boots": [{}]}',
        "bad.json": '{"boots": [{"expect": {"how": "maybe"}}]}',
    }
    for name, text in files.items():
        (root / name).write_text(text)
    out = root / "out.xml"
    run = subprocess.run([peisim, "test", str(root), "--junit", str(out)], capture_output=True, text=True)
    check(run.returncode == 2, f"exit {run.returncode}, not 2 (a bad file): {run.stderr}")
    xml = JUnitXml.fromfile(str(out))
    suites = list(xml)
    check(len(suites) == 1, f"{len(suites)} suites")
    suite = suites[0]
    check((suite.tests, suite.failures, suite.errors, suite.skipped) == (5, 2, 1, 1),
          f"counts {suite.tests} {suite.failures} {suite.errors} {suite.skipped}")
    check(suite.time is not None and suite.time >= 0, f"suite time {suite.time}")
    cases = {case.name: case for case in suite}
    folder = ".".join(root.parts[1:])
    expected = {
        "Recovery road": (folder + ".road", None),
        "failing": (folder + ".road", Failure),
        "crashing": (folder, Failure),
        "skipped": (folder, Skipped),
        "bad": (folder, Error),
    }
    check(sorted(cases) == sorted(expected), f"cases {sorted(cases)}")
    for name, (classname, result) in expected.items():
        case = cases.get(name)
        if case is None:
            continue
        check(case.classname == classname, f"{name}: class {case.classname}, not {classname}")
        check(case.time is not None and case.time >= 0, f"{name}: time {case.time}")
        kinds = [type(r) for r in case.result]
        check(kinds == ([] if result is None else [result]), f"{name}: results {kinds}")
        ran = result in (None, Failure)
        check(ran == ("Boot 1" in (case.system_out or "")), f"{name}: system-out {case.system_out!r}")
    failing = cases["failing"].result[0]
    check(failing.message == "2 expectations not met", f"failure message {failing.message!r}")
    body = failing.text or ""
    check(body.count("boots[0].expect.how: want reset, got completed") == 1, f"failure body {body!r}")
    check("boots[0].expect.patterns: want [2], got []" in body, f"failure body {body!r}")
    crash = cases["crashing"].result[0]
    check(crash.message.startswith("a module fault that no expectation allows"), f"crash message {crash.message!r}")
    check("access outside the modelled hardware" in (crash.text or ""), f"crash body {crash.text!r}")
    check(cases["skipped"].result[0].message == "meant for --state", "skip message")
    check("boots[0].expect.how: expected completed, reset or fault" in (cases["bad"].result[0].text or ""), "bad body")

# A file name with a newline, an ESC and a byte that is not UTF-8 still gives a document
# that parses, with the name in it.
with tempfile.TemporaryDirectory() as scratch:
    root = pathlib.Path(scratch)
    odd = os.fsdecode(b"odd\n\x1b[31m\xff")
    (root / (odd + ".json")).write_text('{"boots": [{"expect": {"how": "reset"}}]}')
    out = root / "out.xml"
    run = subprocess.run([peisim, "test", str(root), "--junit", str(out)], capture_output=True)
    check(run.returncode == 4, f"odd name: exit {run.returncode}, not 4: {run.stderr!r}")
    try:
        cases = [case for suite in JUnitXml.fromfile(str(out)) for case in suite]
        check(len(cases) == 1 and "\\x1b[31m\\xff" in cases[0].name, f"odd name: cases {cases}")
    except Exception as e:  # a document that does not parse
        check(False, f"odd name: {e}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
