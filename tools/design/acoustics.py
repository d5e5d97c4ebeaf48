"""What both virtualizers' designs rest on: the filter bank's centre frequencies and a model of the head.

Azimuths are degrees to the left of straight ahead. A delay has negative phase.
"""

from functools import cache

import numpy as np
from scipy.special import eval_legendre, spherical_jn, spherical_yn

RATES_HZ = (48000, 44100, 32000)
SLOT_SAMPLES = 64

SPEED_OF_SOUND_M_S = 343.0
HEAD_RADIUS_M = 0.0875  # the customary average adult
EAR_AZIMUTH = 100.0  # ears sit a little behind the middle of the head
PINNA_AZIMUTH = 45.0  # the outer ear gathers treble best from here
PINNA_DB = 4.0  # its gain on that axis, and its loss on the opposite one
SURROUND_AZIMUTH = 110.0

# The listeners that a design must suit, evenly from a small head to a large one.
HEAD_RADII_M = HEAD_RADIUS_M * np.linspace(0.85, 1.15, 7)


def band_centres(rate_hz):
    """The centre of each of a slot's 77 values in whole hertz, as qmf_band_centres has them."""
    hybrid = [1, 1, 3, 3, 5, 6, 7, 9, 10, 11, 14, 14, 18, 18, 22, 26]
    plain = [8 * band + 4 for band in range(3, 64)]
    return np.floor(np.array(hybrid + plain) * rate_hz / 1024 + 0.5)


def from_db(level):
    return 10 ** (np.asarray(level) / 20)


def ramp(hz, start_hz, end_hz):
    """Half a cosine over log frequency from 0 at start_hz to 1 at end_hz, which may be the lower one."""
    position = np.clip(np.log(hz / start_hz) / np.log(end_hz / start_hz), 0, 1)
    return 0.5 - 0.5 * np.cos(np.pi * position)


@cache
def sphere_terms(sizes):
    """The terms of Rayleigh's series by order, for each circumference in wavelengths."""
    size = np.array(sizes)
    order = np.arange(int(size.max()) + 20)[:, np.newaxis]
    slope = spherical_jn(order, size, derivative=True) - 1j * spherical_yn(order, size, derivative=True)
    return 1j ** (order - 1) * (2 * order + 1) / (slope * size**2)


def sphere(hz, incidence, radius_m):
    """The pressure that a plane wave raises on a rigid sphere, `incidence` degrees round from the source."""
    terms = sphere_terms(tuple(2 * np.pi * hz * radius_m / SPEED_OF_SOUND_M_S))
    return eval_legendre(np.arange(len(terms)), np.cos(np.radians(incidence))) @ terms


def left_ear(hz, azimuth, radius_m=HEAD_RADIUS_M):
    """The left ear's response to a source at `azimuth`; the right ear's is that to a source at -azimuth."""
    pinna_db = PINNA_DB * np.cos(np.radians(azimuth - PINNA_AZIMUTH)) * ramp(hz, 800, 5000)
    return sphere(hz, azimuth - EAR_AZIMUTH, radius_m) * from_db(pinna_db)


def mean_level(hz, azimuth):
    """The left ear's magnitude over all listeners, in which the ripple of any one head averages out."""
    return np.sqrt(np.mean([abs(left_ear(hz, azimuth, radius)) ** 2 for radius in HEAD_RADII_M], axis=0))


def ear_pair(hz, azimuth):
    """The weights of the near and the far ear for a source at `azimuth`. `hz` ascends from the bass.

    A band can only imitate a delay by a phase, and the step from one band's phase to the next digs a dip
    between them. So the far ear falls behind until it lags by one whole turn, and stays there: from then on
    the ears are in phase, at frequencies where hearing follows level rather than phase.
    """
    turns = np.unwrap(np.angle(left_ear(hz, azimuth) / left_ear(hz, -azimuth))) / (2 * np.pi)
    turns = turns / (1 + turns**6) ** (1 / 6)
    return mean_level(hz, azimuth), mean_level(hz, -azimuth) * np.exp(-2j * np.pi * turns)
