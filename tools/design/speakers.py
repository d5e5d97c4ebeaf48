"""The speaker virtualizer's filters: a crosstalk canceller that moves the surrounds out to the sides.

The listener sits symmetrically, so the 2 x 2 problem falls into two scalar ones, the modes: the sum of the
speakers makes the sum at the ears, and their difference the difference. Modes are held here as the node
plays them, 2 (W1 + W2) and 2 (W1 - W2), so that 1 is the level of the surround channel itself.
"""

from collections import namedtuple
from functools import cache

import numpy as np

from acoustics import HEAD_RADII_M, SURROUND_AZIMUTH, band_centres, ear_pair, from_db, left_ear, ramp

ANGLES = (5, 10, 15, 20, 25, 30)  # of each speaker from the centre line
PLACEMENT_ERRORS = (0.9, 1.0, 1.1)  # nobody sits at quite the distance that the angle assumes
REGULARISATION = 0.005  # a mode that reaches the ears more than 23 dB down is not worth driving
MAX_GAIN = from_db(7.9)
SIGNS = np.array([[1], [-1]])  # of the sum and of the difference

# Some weights are fixed at 48000 Hz. Each row names the slot value, the frequencies on either side at which
# the correction towards it has faded out, and W1 and W2 by angle.
Anchor = namedtuple("Anchor", "value faded_hz weights")
ANCHORS = (
    Anchor(0, [250], {5: (0.012569 + 0.102447j, -0.010913 - 0.089219j),
                      30: (0.024942 + 0.133246j, -0.010357 - 0.056022j)}),
    Anchor(40, [7000, 15000], {5: (0.674813 + 0.019685j, 0.512622 + 0.224789j)}),
    Anchor(76, [16000], {5: (0.650993 + 0.000445j, -0.545891 - 0.027186j),
                         30: (0.471896 + 0.000113j, -0.150435 - 0.045664j)}),
)


def limited(modes):
    """Turns both modes down together: their ratio is the direction heard, which outranks the level."""
    return modes / np.maximum(1, abs(modes).max(axis=0) / MAX_GAIN)


def modelled_modes(hz, angle):
    """The modes that bring the ears of all listeners nearest, in least squares, to hearing a side speaker.

    Where the listeners' crosstalk differs in phase its mean shrinks, so the canceller lets go by itself just
    where it could do harm: in the treble, and the sooner the wider the speakers stand.
    """
    crosstalk = np.array(
        [
            left_ear(hz, -angle * error, radius) / left_ear(hz, angle * error, radius)
            for radius in HEAD_RADII_M
            for error in PLACEMENT_ERRORS
        ]
    )
    paths = 1 + SIGNS * crosstalk[:, np.newaxis]
    near, far = ear_pair(hz, SURROUND_AZIMUTH)
    wanted = 1 + SIGNS * far / near
    return limited(wanted * paths.mean(axis=0).conj() / (np.mean(abs(paths) ** 2, axis=0) + REGULARISATION))


@cache
def modes_at_48000(angle):
    return modelled_modes(band_centres(48000), angle)


def correction(anchor, hz, angle):
    """The factors on both modes that meet an anchor. An angle between two anchored ones gets a blend."""
    logarithms = np.array(
        [
            np.log(2 * (w1 + SIGNS[:, 0] * w2) / modes_at_48000(anchored)[:, anchor.value])
            for anchored, (w1, w2) in anchor.weights.items()
        ]
    )
    blended = [np.interp(angle, list(anchor.weights), mode, right=0) for mode in logarithms.T]
    anchor_hz = band_centres(48000)[anchor.value]
    share = np.prod([ramp(hz, faded_hz, anchor_hz) for faded_hz in anchor.faded_hz], axis=0)
    return np.exp(np.outer(blended, share))


def weights(hz, angle):
    """W1, from a surround to the speaker on its own side, and W2, to the other speaker."""
    corrections = np.prod([correction(anchor, hz, angle) for anchor in ANCHORS], axis=0)
    total, difference = limited(modelled_modes(hz, angle) * corrections)
    return np.array([total + difference, total - difference]) / 4
