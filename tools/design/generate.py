#!/usr/bin/python3
"""Writes the virtualizers' filter tables into nodes/spatial/. docs/filters.md describes the method.

With --check it writes nothing, and fails unless the tables there are the ones it would write.
"""

import argparse
import re
import sys
import textwrap
from pathlib import Path

import numpy as np

import headphones
import speakers
from acoustics import RATES_HZ, band_centres

TABLE_FOLDER = Path(__file__).resolve().parents[2] / "nodes" / "spatial"
COLUMNS = 110
DECIMALS = 6
EAR_WEIGHTS = ("front_near", "front_far", "centre", "surround_near", "surround_far")
NUMBER = re.compile(r"(-?\d+\.\d+)f")


def braced(items, designator=""):
    """An initialiser with its items on lines of their own, as a list of lines."""
    return [designator + "{", *(" " + line for item in items for line in item), "},"]


def literal(value):
    return f"{round(value, DECIMALS) + 0.0:.{DECIMALS}f}f"  # adding zero drops the sign of a negative zero


def reals(values, designator=""):
    text = ", ".join(map(literal, values))
    return textwrap.wrap(f"{designator}{{{text}}},", COLUMNS - 6, subsequent_indent=" ")


def complexes(values, designator=""):
    return braced([reals(values.real), reals(values.imag)], designator)


def headphone_set(rate_hz):
    hz = band_centres(rate_hz)
    sends = zip(("front_room", "surround_room"), headphones.room_sends(hz))
    ears = zip(EAR_WEIGHTS, headphones.ear_weights(hz))
    return [
        [f".read_delays = {{{', '.join(map(str, headphones.READ_DELAYS[rate_hz]))}}},"],
        braced(map(complexes, headphones.delay_weights(hz, rate_hz)), ".delay_weights = "),
        [f".front_gain = {literal(headphones.FRONT_GAIN)},"],
        [f".surround_gain = {literal(headphones.SURROUND_GAIN)},"],
        *(reals(values, f".{name} = ") for name, values in sends),
        *(complexes(values, f".{name} = ") for name, values in ears),
    ]


def speaker_set(rate_hz):
    sides = ([], [])
    for angle in speakers.ANGLES:
        for side, values in zip(sides, speakers.weights(band_centres(rate_hz), angle)):
            side.append([f"// {angle} degrees", *complexes(values)])
    return [braced(sides[0], ".same_side = "), braced(sides[1], ".other_side = ")]


def source(name, declaration, filter_set):
    sets = [braced(filter_set(rate_hz), f".at_{rate_hz} = ") for rate_hz in RATES_HZ]
    lines = [
        "// Written by tools/design/generate.py: change the design there, not the numbers here.",
        "",
        f'#include "nodes/spatial/{name}.h"',
        "",
        "namespace talvo {",
        "",
        "// clang-format off",
        *braced(sets, f"{declaration} = ")[:-1],
        "};",
        "// clang-format on",
        "",
        "}  // namespace talvo",
    ]
    return "\n".join(lines) + "\n"


def agree(first, second):
    """Whether two sources differ at most in last digits, which another maths library may round otherwise."""
    first, second = NUMBER.split(first), NUMBER.split(second)
    words = ["".join("".join(pieces[::2]).split()) for pieces in (first, second)]
    numbers = [np.array(pieces[1::2], float) for pieces in (first, second)]
    return words[0] == words[1] and np.allclose(*numbers, rtol=0, atol=1.5 * 10**-DECIMALS)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    check = parser.parse_args().check
    for name, declaration, filter_set in (
        ("headphone_filters", "const per_rate<thq_filter_set> thq_filter_sets", headphone_set),
        ("speaker_filters", "const per_rate<tvsq_filter_set> tvsq_filter_sets", speaker_set),
    ):
        path = TABLE_FOLDER / f"{name}.cpp"
        text = source(name, declaration, filter_set)
        if not check:
            path.write_text(text)
        elif not agree(text, path.read_text()):
            sys.exit(f"{path} is not what the design gives: run {Path(__file__).name}")


if __name__ == "__main__":
    main()
