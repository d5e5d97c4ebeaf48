"""The headphone virtualizer's filters: how five loudspeakers reach the ears, and the room they stand in."""

import numpy as np

from acoustics import SLOT_SAMPLES, SURROUND_AZIMUTH, band_centres, ear_pair, from_db, ramp

FRONT_AZIMUTH = 30.0
FRONT_GAIN = 0.707
SURROUND_GAIN = 0.64337

# The ear weights of the lowest value at 48000 Hz are fixed, in the order of ear_weights().
ANCHOR_HZ = band_centres(48000)[0]
ANCHORS = (1.0148, 0.9854 - 0.1442j, 0.995, 1.008, 0.9516 - 0.2581j)
ANCHOR_FADED_HZ = 500

# Where each delay line is read, in slots; the loop is one slot shorter. About 11 to 21 ms at every rate.
READ_DELAYS = {48000: (10, 14, 13, 17), 44100: (9, 13, 12, 16), 32000: (6, 9, 8, 11)}
# Whole slots alone would put every echo on one grid of 64 samples, which rings. These parts of a slot,
# unrelated to one another, scatter the echoes; they are small enough to leave the band edges intact.
DELAY_FRACTIONS = (0.083, -0.191, 0.139, -0.047)
BASS_DECAY_S = 0.3
TREBLE_DECAY_S = 0.1
ROOM_SEND_DB = -8.0  # leaves the room some 12 dB below the direct sound
ROOM_BASS_CUT_DB = -6.0  # a small room booms unless its lowest octaves are held back


def modelled_ear_weights(hz):
    front, centre, surround = (ear_pair(hz, azimuth) for azimuth in (FRONT_AZIMUTH, 0, SURROUND_AZIMUTH))
    # Headphones are voiced to sound right as they are, so the three front speakers together add no colour.
    front_stage = np.sqrt((abs(front[0]) ** 2 + abs(front[1]) ** 2 + centre[0] ** 2) / 3)
    return np.array([*front, centre[0], *surround]) / front_stage


def ear_weights(hz):
    """Front speaker to the near and the far ear, centre to either, surround to the near and the far ear."""
    corrections = np.array(ANCHORS)[:, np.newaxis] / modelled_ear_weights(np.array([ANCHOR_HZ]))
    return modelled_ear_weights(hz) * corrections ** ramp(hz, ANCHOR_FADED_HZ, ANCHOR_HZ)


def delay_weights(hz, rate_hz):
    """What one trip round each delay line does, so that all four fall by 60 dB in the same time."""
    decay_s = BASS_DECAY_S * (TREBLE_DECAY_S / BASS_DECAY_S) ** ramp(hz, 150, 10000)
    slot_s = SLOT_SAMPLES / rate_hz
    return np.array(
        [
            from_db(-60 * (delay - 1) * slot_s / decay_s) * np.exp(-2j * np.pi * hz * fraction * slot_s)
            for delay, fraction in zip(READ_DELAYS[rate_hz], DELAY_FRACTIONS)
        ]
    )


def room_sends(hz):
    """How much of the room the front pair and the surround pair play: in the ratio of their own gains."""
    send = from_db(ROOM_SEND_DB + ROOM_BASS_CUT_DB * ramp(hz, 300, 60))
    return send, send * SURROUND_GAIN / FRONT_GAIN
