#!/usr/bin/python3
"""Draws docs/filters.png: the designed weights at 48000 Hz, beside a measured head."""

import json
import subprocess
from functools import cache
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np

import headphones
import speakers
from acoustics import SLOT_SAMPLES, SURROUND_AZIMUTH, band_centres

MEASURED_HEAD = "/usr/share/libmysofa/default.sofa"
PICTURE = Path(__file__).resolve().parents[2] / "docs" / "filters.png"
RATE_HZ = 48000
HZ = band_centres(RATE_HZ)


@cache
def measurements():
    variables = json.loads(subprocess.check_output(["mysofa2json", MEASURED_HEAD]))["Variables"]
    names = ("SourcePosition", "Data.IR", "Data.SamplingRate")
    return [np.reshape(variables[name]["Values"], variables[name]["Dimensions"]) for name in names]


def measured_ears(azimuth):
    """The left and the right ear's response at the band centres."""
    positions, responses, rate_hz = measurements()
    response = responses[np.argmin(abs(positions[:, 0] - azimuth % 360) + abs(positions[:, 1]))]
    return response @ np.exp(-2j * np.pi * np.outer(np.arange(response.shape[1]), HZ) / rate_hz)


def db(values):
    return 20 * np.log10(abs(values))


def draw_ear_weights(axes):
    front_near, front_far, centre, surround_near, surround_far = headphones.ear_weights(HZ)
    for label, near, far in (("30°", front_near, front_far), ("110°", surround_near, surround_far)):
        (line,) = axes.plot(HZ, db(near), label=label)
        axes.plot(HZ, db(far), "--", color=line.get_color())
    axes.plot(HZ, db(centre), label="0°")
    axes.set(title="Headphones: near ear, far ear (dashed)", ylabel="dB")


def draw_between_ears(axes, measure):
    weights = headphones.ear_weights(HZ)
    for azimuth, (near, far) in ((headphones.FRONT_AZIMUTH, weights[:2]), (SURROUND_AZIMUTH, weights[3:])):
        (line,) = axes.plot(HZ, measure(near / far), label=f"{azimuth:.0f}°")
        axes.plot(HZ, measure(np.divide(*measured_ears(azimuth))), ":", color=line.get_color())


def draw_levels(axes):
    draw_between_ears(axes, db)
    axes.set(title="Headphones: near over far ear, measured head (dotted)", ylabel="dB", ylim=(-2, 35))


def draw_delays(axes):
    draw_between_ears(axes, lambda ratio: 1000 * np.unwrap(np.angle(ratio)) / (2 * np.pi * HZ))
    axes.set(title="Headphones: far ear's phase delay, measured head (dotted)", ylabel="ms", ylim=(0, 1.1))


def draw_decay(axes):
    loop_s = (headphones.READ_DELAYS[RATE_HZ][0] - 1) * SLOT_SAMPLES / RATE_HZ
    axes.plot(HZ, -60 * loop_s / db(headphones.delay_weights(HZ, RATE_HZ)[0]), label="every delay line")
    axes.set(title="Room: time to fall by 60 dB", ylabel="s", ylim=(0, 0.35))


def draw_modes(axes):
    for angle in (5, 10, 30):
        same_side, other_side = 2 * speakers.weights(HZ, angle)
        (line,) = axes.plot(HZ, db(same_side + other_side), label=f"{angle}°")
        axes.plot(HZ, db(same_side - other_side), "--", color=line.get_color())
    axes.set(title="Speakers: gain of the sum, of the difference (dashed)", ylabel="dB")


def draw_separation(axes):
    for angle in (5, 10, 30):
        same_side, other_side = speakers.weights(HZ, angle)
        heard = same_side * measured_ears(angle) + other_side * measured_ears(-angle)
        (line,) = axes.plot(HZ, db(np.divide(*heard)), label=f"{angle}°")
        axes.plot(HZ, db(np.divide(*measured_ears(angle))), ":", color=line.get_color())
    axes.set(title="Speakers: measured head's near over far ear, unprocessed (dotted)", ylabel="dB")
    axes.set_ylim(-2, 25)


def main():
    plt.rcParams.update({"font.size": 9, "axes.titlesize": 9.5, "axes.grid": True, "grid.alpha": 0.3})
    figure, grid = plt.subplots(3, 2, figsize=(11, 9), layout="constrained")
    panels = (draw_ear_weights, draw_decay, draw_levels, draw_delays, draw_modes, draw_separation)
    for draw, axes in zip(panels, grid.flat):
        draw(axes)
        axes.set(xscale="log", xlim=(HZ[0], 16000), xlabel="Hz")
        axes.legend()
    figure.savefig(PICTURE, dpi=90)


if __name__ == "__main__":
    main()
