#!/usr/bin/env python3
"""The scenario schema: a valid JSON Schema, the same as `peisim schema` prints, that every
scenario file of the repository meets and that a table of bad scenarios fails."""
import json
import pathlib
import subprocess
import sys
import tempfile

import jsonschema

peisim, root = sys.argv[1], pathlib.Path(sys.argv[2])
schema = json.loads((root / "docs/scenario.schema.json").read_text())
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
failures = []

printed = subprocess.run([peisim, "schema"], check=True, capture_output=True, text=True).stdout
if json.loads(printed) != schema:
    failures.append("peisim schema does not print docs/scenario.schema.json")

scenario_dirs = ["scenarios", "docs/examples", "examples", "tests/tools/peisim/golden/inputs"]
scenarios = sorted(p for d in scenario_dirs for p in (root / d).rglob("*.json"))
if len(scenarios) < 8:
    failures.append(f"only {len(scenarios)} scenario files found")
for path in scenarios:
    for error in validator.iter_errors(json.loads(path.read_text())):
        failures.append(f"{path.relative_to(root)}: {list(error.absolute_path)}: {error.message}")

# Each of these is refused by peisim too; the schema must refuse it as well.
BAD = {
    "no boots": {},
    "no boot at all": {"boots": []},
    "unknown top-level field": {"boots": [{}], "boot": {}},
    "skip without a reason": {"skip": "", "boots": [{}]},
    "unknown machine field": {"machine": {"cmos_bytes": {}}, "boots": [{}]},
    "CMOS offset past 0xFF": {"machine": {"cmos": {"0x100": 1}}, "boots": [{}]},
    "CMOS byte above 0xFF": {"machine": {"cmos": {"0xAC": 256}}, "boots": [{}]},
    "odd hex digits": {"machine": {"keys": {"HBKP": "012"}}, "boots": [{}]},
    "key of three characters": {"machine": {"keys": {"SIP": "10"}}, "boots": [{}]},
    "null key outside set": {"machine": {"keys": {"SIPB": None}}, "boots": [{}]},
    "negative number": {"machine": {"device_id": -1}, "boots": [{}]},
    "number not in C syntax": {"boots": [{"settings_field": "12h"}]},
    "unknown step": {"boots": [{"sequence": ["dispatch", "finalise"]}]},
    "unknown absent PPI": {"boots": [{"absent": ["PULSE"]}]},
    "PPI absent twice": {"boots": [{"absent": ["PULSE_PPI", "PULSE_PPI"]}]},
    "fail of an unfailable call": {"boots": [{"fail": [{"call": "LocatePpi"}]}]},
    "power action neither returns nor resets": {"boots": [{"power_action": "hangs"}]},
    "variable without a GUID": {"machine": {"variables": [{"name": "A", "data": ""}]}, "boots": [{}]},
    "unknown expect field": {"boots": [{"expect": {"cmos_bytes": {}}}]},
    "expect how unknown": {"boots": [{"expect": {"how": "crashed"}}]},
    "expect pattern 6": {"boots": [{"expect": {"patterns": [6]}}]},
    "expect call without ev": {"boots": [{"expect": {"calls": [{"key": "AUPO"}]}}]},
    "expect call of no event": {"boots": [{"expect": {"calls": [{"ev": "key.wirte"}]}}]},
    "expect call with seq": {"boots": [{"expect": {"not_calls": [{"ev": "pulse", "seq": 3}]}}]},
    "expect call with a misspelt field": {"boots": [{"expect": {"calls": [{"ev": "cmos.write", "ofset": 175}]}}]},
    "expect not_call with a field of another event": {"boots": [{"expect": {"not_calls": [{"ev": "pulse", "key": "AUPO"}]}}]},
    "expect not_call of the wrong type": {"boots": [{"expect": {"not_calls": [{"ev": "cmos.write", "offset": [175]}]}}]},
    "expect_exit of bad usage": {"expect_exit": 2, "boots": [{}]},
    "cmos_file in set": {"boots": [{"set": {"cmos_file": "dump.bin"}}]},
}
with tempfile.TemporaryDirectory() as scratch:
    for name, scenario in BAD.items():
        if validator.is_valid(scenario):
            failures.append(f"the schema accepts a bad scenario: {name}")
        file = pathlib.Path(scratch) / "bad.json"
        file.write_text(json.dumps(scenario))
        run = subprocess.run([peisim, "run", str(file)], capture_output=True, text=True)
        if run.returncode != 2:
            failures.append(f"peisim accepts a bad scenario: {name} (exit {run.returncode})")

for failure in failures:
    print(failure)
print(f"{len(scenarios)} scenario files, {len(BAD)} bad inputs, {len(failures)} failures")
sys.exit(1 if failures else 0)
