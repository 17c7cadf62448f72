#!/usr/bin/env python3
"""Checks that the README's listings are what peisim prints: the scenario after
`peisim show recovery-road` and the report after `peisim demo`.

Usage: readme-listings.py PEISIM README
"""
import subprocess
import sys

# Each listing: the text that introduces it in the README, and the command that prints it.
LISTINGS = [
    ("`build/peisim show recovery-road`", ["show", "recovery-road"]),
    ("`build/peisim demo`", ["demo"]),
]


def listing_after(text, marker):
    """The first fenced block after `marker`, or None."""
    at = text.find(marker)
    if at < 0:
        return None
    start = text.find("```", at)
    start = text.find("\n", start) + 1
    end = text.find("```", start)
    return text[start:end] if start > 0 and end > 0 else None


def main(peisim, readme):
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    failed = False
    for marker, args in LISTINGS:
        shown = listing_after(text, marker)
        printed = subprocess.run([peisim] + args, capture_output=True, text=True).stdout
        if shown is None:
            print(f"{readme}: no listing after {marker}")
            failed = True
        elif shown != printed:
            print(f"{readme}: the listing after {marker} is not what peisim {' '.join(args)} prints:")
            print(printed, end="")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
