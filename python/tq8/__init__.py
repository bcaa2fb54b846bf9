# SPDX-License-Identifier: BSD-2-Clause
"""TQ8 low-bit-rate speech codec (about 1500 bit/s coded, 2133 on disk) for Python.

Speech is coded in frames of 180 samples at 8000 Hz, one frame per 6-byte
slot of a ".TQS" byte sequence. Everything here runs the same code as the
``tq8`` command: the plug-in module loaded through the host stand-in, with
the same input conversion, so results are byte-identical to it.

    import tq8
    samples, rate = tq8.read_audio("speech.flac")
    data = tq8.encode(samples, rate)          # bytes, 6 per frame
    speech = tq8.decode(data, warp=1.5)       # int16 at 8000 Hz, 1.5 x longer
    print(tq8.info(data)["bit_rate"])

The coding functions release the GIL, so threads code in parallel, and
look for signals between pieces, so Ctrl-C stops a long call with
KeyboardInterrupt. The plug-in module is the one installed beside this
file, or the file named by the TQ8_PLUGIN environment variable (as for the
tq8 command).
"""

from __future__ import annotations

import os
import tempfile
from typing import Any, Dict, List, Optional, Sequence, Tuple, Type, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _tq8

__all__ = [
    "CLASS_NAMES", "CodecError", "DEFAULT_SEED", "Decoder", "Encoder", "FRAME_SAMPLES", "SAMPLE_RATE",
    "SLOT_BYTES", "TRACE_DTYPE", "decode", "decode_file", "encode", "encode_file", "info", "read_audio", "to_pcm8k", "trace",
]

#: The project's version, as ``tq8 --version`` gives it (the package's too).
__version__: str = _tq8.__version__

#: Raised for a failure reported by the codec or a stream of the plug-in;
#: its ``status`` is the codec's status code, or None for a failure that has
#: none. A subclass of ValueError.
CodecError = _tq8.CodecError
SAMPLE_RATE: int = _tq8.SAMPLE_RATE
FRAME_SAMPLES: int = _tq8.FRAME_SAMPLES
SLOT_BYTES: int = _tq8.SLOT_BYTES
#: The frame classes by number, as the slots code them.
CLASS_NAMES: Tuple[str, ...] = _tq8.CLASS_NAMES
# Frames (rows) of the longest array taken in one call.
_MAX_FRAMES = 2**31 - 1

BytesLike = Union[bytes, bytearray, memoryview, np.ndarray]
#: A file name.
PathName = Union[str, "os.PathLike[str]"]


def _plugin_path() -> str:
    return os.environ.get("TQ8_PLUGIN") or os.path.join(os.path.dirname(__file__), "tq8codec.so")


_tq8.load_plugin(_plugin_path())


def _as_samples(samples: ArrayLike) -> np.ndarray:
    """Samples as a C-ordered (frames, channels) array of int16 or float32.

    int16 arrays of either byte order and float arrays are taken as they
    are; a sequence of whole numbers (a list, not an array of another
    integer type, whose scale would be a guess) as 16-bit samples. Two
    dimensions are (frames, channels): an array of several channels with no
    more frames than channels is refused, as it is most likely channels
    first, (channels, frames).
    """
    try:
        array = np.asarray(samples)
    except (TypeError, ValueError) as e:
        raise ValueError(f"samples must be a numeric array: {e}") from None
    kind, size = array.dtype.kind, array.dtype.itemsize
    dtype: Type[np.generic]
    if kind == "i" and size == 2:
        dtype = np.int16
    elif kind == "f":
        dtype = np.float32
    elif kind == "i" and not isinstance(samples, np.ndarray):
        if array.size and (array.min() < -32768 or array.max() > 32767):
            raise ValueError("whole-number samples are 16-bit: they must lie in -32768 .. 32767")
        dtype = np.int16
    else:
        raise ValueError(f"samples must be int16 or float (-1..1), not {array.dtype}")
    if array.ndim == 1:
        array = array.reshape(-1, 1)
    if array.ndim != 2:
        raise ValueError(f"samples must be mono (n,) or (n, channels), not of shape {array.shape}")
    frames, channels = array.shape
    if channels < 1:
        raise ValueError("samples need at least one channel")
    if channels > 1 and 0 < frames <= channels:
        raise ValueError(f"samples of shape {array.shape} look like (channels, n): pass (n, channels), "
                         f"for example samples.T, with more frames than channels")
    if frames > _MAX_FRAMES:
        raise ValueError(f"at most {_MAX_FRAMES} samples per call; feed an Encoder in pieces")
    return np.ascontiguousarray(array, dtype=dtype)


def _as_rate(rate: float) -> float:
    """The rate as a number; its range (that of tq8 encode) is checked with
    the conversion."""
    if isinstance(rate, bool):
        raise ValueError(f"rate must be a number, not {rate!r}")
    try:
        return float(rate)
    except (TypeError, ValueError):
        raise ValueError(f"rate must be a number, not {rate!r}") from None


def _as_bytes(data: BytesLike) -> bytes:
    if isinstance(data, bytes):
        return data
    if isinstance(data, np.ndarray):
        if data.dtype != np.uint8:
            raise ValueError(f"slots must be bytes or a uint8 array, not {data.dtype}")
        return data.tobytes()
    try:
        return memoryview(data).tobytes()
    except TypeError:
        raise ValueError(f"slots must be bytes-like, not {type(data).__name__}") from None


def _refuse_audio(data: bytes, what: str, whole: bool = True) -> bool:
    """Refuses bytes that are an audio file, by the rule and in the words of
    ``tq8 decode``; with ``whole`` false (the first bytes of more), returns
    False while more bytes are needed to tell, else True."""
    name = _tq8.audio_format(data, whole)
    if name == "":
        return False
    if name is not None:
        raise ValueError(f"cannot {what} the data: it holds {name} audio, not .TQS slots or Ogg TQ8 (encode it first)")
    return True


def _as_warp(warp: float) -> float:
    try:
        return float(warp)
    except (TypeError, ValueError):
        raise ValueError(f"warp must be a number, not {warp!r}") from None


def _as_enhance(enhance: bool) -> bool:
    if not isinstance(enhance, (bool, np.bool_)):
        raise ValueError(f"enhance must be True or False, not {enhance!r}")
    return bool(enhance)


#: Whether decoding enhances its output unless asked (it does not: the
#: decoder's exact output is the default).
_ENHANCE: bool = _tq8.DEFAULT_ENHANCE


def _as_frames(n: int) -> int:
    if isinstance(n, bool) or not isinstance(n, (int, np.integer)):
        raise ValueError(f"comfort_noise must be a whole number of frames, not {n!r}")
    return int(n)


#: The seed of the channel simulation when none is given, so runs repeat.
DEFAULT_SEED: int = _tq8.DEFAULT_SEED

LossPattern = Union[PathName, Sequence[int], np.ndarray]


def _as_number(value: float, name: str) -> float:
    if isinstance(value, bool):
        raise ValueError(f"{name} must be a number, not {value!r}")
    try:
        return float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number, not {value!r}") from None


def _as_pattern(pattern: Optional[LossPattern]) -> Optional[bytes]:
    """A loss pattern as bytes of 0 and 1: read from a file (one 0 or 1 per
    slot, as for ``tq8 decode --loss-pattern``) or taken from a sequence."""
    if pattern is None:
        return None
    if isinstance(pattern, (str, os.PathLike)):
        return _tq8.read_loss_pattern(os.fsdecode(pattern))
    values = np.asarray(pattern)
    if values.ndim != 1 or not (values.size == 0 or np.issubdtype(values.dtype, np.integer)
                                or values.dtype == np.bool_):
        raise ValueError("loss_pattern must be a file name or a sequence of 0 and 1")
    if values.size and (values.min() < 0 or values.max() > 1):
        raise ValueError("a loss pattern holds only 0 and 1, one per slot")
    return values.astype(np.uint8).tobytes()


def _channel(loss: float, burst: float, seed: int, loss_pattern: Optional[LossPattern], ber: float,
             conceal: str, guard: Optional[bool]) -> Tuple[Any, ...]:
    """The channel arguments of the extension, checked there."""
    if isinstance(seed, bool) or not isinstance(seed, (int, np.integer)):
        raise ValueError(f"seed must be a whole number, not {seed!r}")
    if not isinstance(conceal, str):
        raise ValueError(f"conceal must be 'none' or 'repeat', not {conceal!r}")
    # The extension applies the guard's default (on when ber is above 0).
    setting = -1 if guard is None else (1 if guard else 0)
    return (_as_number(loss, "loss"), _as_number(burst, "burst"), int(seed), _as_pattern(loss_pattern),
            _as_number(ber, "ber"), conceal, setting)


def to_pcm8k(samples: ArrayLike, rate: float = SAMPLE_RATE) -> np.ndarray:
    """The codec's input made from ``samples`` as ``tq8 encode`` makes it.

    ``samples`` are int16 (either byte order), float with full scale -1..1,
    or a sequence of numbers (whole numbers as 16-bit samples); mono
    ``(n,)`` or ``(n, channels)`` with more frames than channels (a
    channels-first array is refused). ``rate`` lies from 1000 to 384000 Hz,
    as for ``tq8 encode``. Channels are mixed down to their mean, the rate
    is converted to 8000 Hz with libsoxr's high-quality resampler, and the
    result is rounded to int16 with clipping. Returns a 1-D int16 array.
    NaN is read as 0 and infinities as full scale, as ``tq8 encode`` reads
    them, with a RuntimeWarning that counts them. Raises ValueError for a
    bad array or rate.
    """
    array = _as_samples(samples)
    value = _as_rate(rate)
    if array.dtype == np.int16 and array.shape[1] == 1 and value == SAMPLE_RATE:
        return array.reshape(-1)
    return _tq8.to_speech(array, value)


def _as_tags(tags: Optional[Dict[str, str]]) -> List[str]:
    if tags is None:
        return []
    if not isinstance(tags, dict):
        raise ValueError(f"tags must be a dict of NAME to VALUE, not {type(tags).__name__}")
    return [f"{name}={value}" for name, value in tags.items()]


def encode(samples: ArrayLike, rate: float = SAMPLE_RATE, *, container: str = "tqs",
           tags: Optional[Dict[str, str]] = None, frames_per_packet: int = _tq8.DEFAULT_FRAMES_PER_PACKET,
           frames_per_page: int = _tq8.DEFAULT_FRAMES_PER_PAGE) -> bytes:
    """Encodes speech into a coded file's bytes.

    ``container="tqs"`` (the default) gives ".TQS" bytes: one 6-byte slot
    per 180 samples, the last partial frame padded with silence, so
    ceil(n / 180) slots of the converted samples. ``container="ogg"`` gives
    an Ogg TQ8 file (as ``tq8 encode x.wav y.tq8``): the frames packed
    bit-tight in Ogg pages, with ``tags`` (a dict of NAME to VALUE, as
    Vorbis comments: NAME printable ASCII without '='), the input's rate
    and its exact length, so that :func:`decode` gives back n samples.
    ``samples`` and ``rate`` are as for :func:`to_pcm8k`. Byte-identical to
    ``tq8 encode`` of a file that holds the same samples. Empty input gives
    empty bytes (".TQS") or a file of no frames (Ogg).
    """
    tag_list = _as_tags(tags)
    if container == "tqs" and tag_list:
        raise ValueError("tags need container='ogg': a .TQS file has no tags")
    pcm = to_pcm8k(samples, rate)
    if container == "tqs":
        return _tq8.encode_speech(pcm)
    return _tq8.encode_coded(pcm, container, tag_list, int(_as_rate(rate)), frames_per_packet, frames_per_page)


def decode(data: BytesLike, warp: float = 1.0, comfort_noise: int = 0, *, enhance: bool = _ENHANCE,
           loss: float = 0.0, burst: float = 1.0, seed: int = DEFAULT_SEED,
           loss_pattern: Optional[LossPattern] = None, ber: float = 0.0, conceal: str = "repeat",
           guard: Optional[bool] = None) -> np.ndarray:
    """Decodes a coded file's bytes, Ogg TQ8 or ".TQS" (told by content),
    into int16 samples at 8000 Hz.

    Ogg TQ8 output is trimmed as the file states (its pre-skip dropped, its
    length kept); the frames of a page that fails its checksum are
    concealed and a file cut short gives its whole frames, each with a
    RuntimeWarning that says so. Data that is neither kind (an Ogg stream
    of another codec, text) raises ValueError.

    ``warp`` (0.2 .. 5.0) stretches time (2.0 is twice as long) without
    changing pitch; ``comfort_noise`` frames of comfort noise come first,
    as with ``tq8 decode --comfort-noise N``. Bytes after the last whole
    slot are ignored. Raises ValueError for a warp outside the range, and,
    as ``tq8 decode`` refuses it, for data that starts with an audio
    container's header (a WAV or FLAC file is not ".TQS").

    ``enhance=True`` enhances the decoded speech for listening, as ``tq8
    decode --enhance`` does: a small learned filter restores the level the
    decoder loses (1 to 2 dB) and, band by band, its spectral balance, with
    a mild postfilter. The length and timing stay; the samples are then no longer the
    decoder's exact output, which is the default.

    The slots can first pass a simulated lossy channel, as with ``tq8
    decode --loss``: ``loss`` percent of them lost in bursts of ``burst``
    slots on average (a two-state model drawn from ``seed``), or the slots
    marked 1 in ``loss_pattern`` (a file of one 0 or 1 per slot, or a
    sequence); ``ber`` percent of the coded bits of each slot flipped;
    ``guard`` takes a slot whose gain leaps implausibly far above the
    running level for lost (default: on when ``ber`` is above 0; what it
    stops and what not: ``tq8 decode --help``, option --guard). Lost slots
    are concealed: ``conceal="repeat"`` repeats the last good frame, fading
    by 3 dB a frame into silence after 6 frames; ``"none"`` plays a silent
    slot. With no loss, no bit errors and no guard the result is a plain
    decode's.
    """
    raw = _as_bytes(data)
    _refuse_audio(raw, "decode")
    # The kind is told by the extension; .TQS bytes decode as they always have.
    run = _tq8.decode_coded if _tq8.coded_kind(raw) == "ogg" else _tq8.decode_slots
    return run(raw, _as_warp(warp), _as_frames(comfort_noise), _as_enhance(enhance),
               *_channel(loss, burst, seed, loss_pattern, ber, conceal, guard))


def info(data: BytesLike) -> Dict[str, Any]:
    """What a coded file's bytes hold, read without decoding.

    The keys of ``tq8 info --json``. For Ogg TQ8: ``container`` ("ogg"),
    ``frames``, ``seconds`` (the stated length), ``samples`` (the stated
    length in samples, None when the file is cut short), ``classes``,
    ``frame_bits``, ``bit_rate``, ``file_bit_rate`` (bit/s of the file's
    bytes), ``bytes``, ``pre_skip``, ``input_rate``, ``lost_frames``,
    ``damaged_pages``, ``truncated``, ``vendor`` and ``tags`` (a list of
    "NAME=VALUE"). For ".TQS": ``frames``, ``seconds``, ``classes``
    (counts of voiced, mixed, unvoiced and silent frames), ``frame_bits``
    (average bits per frame), ``bit_rate`` (bit/s of coded frames),
    ``disk_bit_rate`` (bit/s the bytes take, 6-byte slots), ``trailing_bytes``
    (bytes after the last whole slot) and ``nonzero_padding_slots`` (slots
    with bits set after their frame; neither happens in real ".TQS" data).
    Raises ValueError for data that starts with an audio container's header.
    """
    raw = _as_bytes(data)
    _refuse_audio(raw, "read")
    return _tq8.coded_info(raw)


_LPC_COLUMNS = [f"lpc{i}" for i in range(1, 11)]
TRACE_DTYPE = np.dtype(
    [("frame", np.int64), ("time", np.float64), ("class", np.int32), ("class_name", "U8"),
     ("pitch", np.float32), ("pitch_hz", np.float64), ("pv", np.float32),
     ("res_energy", np.float32), ("energy", np.float32), ("level", np.int32)]
    + [(name, np.float32) for name in _LPC_COLUMNS])


def trace(samples: ArrayLike, rate: float = SAMPLE_RATE) -> np.ndarray:
    """The encoder's parameters of every frame, as ``tq8 trace --csv``.

    Returns a structured array with one row per slot of :func:`encode` on
    the same input and the columns of the CSV: ``frame``, ``time`` (the
    centre of the analysed speech in seconds, (180 k + 179 - d) / 8000 for
    the encoder's analysis delay d of 270 samples),
    ``class``, ``class_name``, ``pitch`` (period in samples), ``pitch_hz``,
    ``pv`` (degree of voicing), ``res_energy``, ``energy``, ``level`` (dB)
    and ``lpc1`` .. ``lpc10``.
    """
    columns = _tq8.trace_columns(to_pcm8k(samples, rate))
    n = len(columns["class"])
    rows = np.zeros(n, dtype=TRACE_DTYPE)
    k = np.arange(n)
    rows["frame"] = k
    rows["time"] = (FRAME_SAMPLES * k + (FRAME_SAMPLES - 1) - _tq8.ANALYSIS_DELAY) / SAMPLE_RATE
    rows["class"] = columns["class"]
    rows["class_name"] = np.array(CLASS_NAMES)[columns["class"]] if n else []
    rows["pitch"] = columns["pitch"]
    with np.errstate(divide="ignore"):
        rows["pitch_hz"] = SAMPLE_RATE / columns["pitch"].astype(np.float64)
    for name in ("pv", "res_energy", "energy", "level"):
        rows[name] = columns[name]
    for i, name in enumerate(_LPC_COLUMNS):
        rows[name] = columns["lpc"][:, i]
    return rows


def read_audio(path: PathName) -> Tuple[np.ndarray, int]:
    """Reads an audio file as ``tq8 encode`` reads it: ``(samples, rate)``.

    Any format libsndfile reads gives float32 samples (mono ``(n,)``, else
    ``(n, channels)``) at the file's rate; a headerless ``.raw`` file gives
    its 16-bit little-endian samples at 8000 Hz. ``encode(*read_audio(p))``
    equals ``tq8 encode p``. Raises FileNotFoundError, or ValueError with
    the command's message for a file it refuses (damaged data, a rate
    outside 1000 to 384000 Hz, an empty file).
    """
    name = os.fspath(path)
    if name.lower().endswith(".raw"):
        return np.fromfile(name, dtype="<i2").astype(np.int16), SAMPLE_RATE
    samples, rate = _tq8.read_audio(name)
    return (samples[:, 0].copy() if samples.shape[1] == 1 else samples), rate


def _write_replacing(target: str, data: bytes) -> None:
    # A temporary file beside the target replaces it only when complete.
    try:
        fd, temp = tempfile.mkstemp(prefix=".tq8-", dir=os.path.dirname(os.path.abspath(target)))
    except OSError as e:
        # Name the file the caller asked for, not the temporary one.
        raise type(e)(e.errno, f"cannot write '{target}': {e.strerror}", target) from None
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(temp, target)
    except BaseException:
        os.unlink(temp)
        raise


def encode_file(src: PathName, dst: PathName, *,
                container: Optional[str] = None, tags: Optional[Dict[str, str]] = None) -> Dict[str, Any]:
    """Encodes an audio file into a coded file, as ``tq8 encode src dst``.

    The container is Ogg TQ8 for a ``dst`` ending in .tq8 and ".TQS" for any
    other name, unless ``container`` ("ogg" or "tqs") says otherwise;
    ``tags`` as for :func:`encode`. The output is written to a temporary
    file beside ``dst`` that replaces it only when complete. Returns
    :func:`info` of the output. Raises ValueError for an empty or
    unreadable input.
    """
    samples, rate = read_audio(src)
    if len(samples) == 0:
        raise ValueError(f"cannot encode '{os.fspath(src)}': the input is empty")
    target = os.fspath(dst)
    data = encode(samples, rate, container=container or _tq8.container_of_name(target), tags=tags)
    _write_replacing(target, data)
    return info(data)


def decode_file(src: PathName, dst: PathName, warp: float = 1.0, *, enhance: bool = _ENHANCE) -> int:
    """Decodes a coded file of either kind, as ``tq8 decode src dst``: to a
    16-bit mono 8000 Hz .wav file, or headerless .raw samples, by ``dst``'s
    name (any other name raises ValueError); ``enhance`` as for
    :func:`decode`. Returns the samples written."""
    target = os.fspath(dst)
    lower = target.lower()
    if not (lower.endswith(".wav") or lower.endswith(".raw")):
        raise ValueError(f"cannot write '{target}': give an output ending in .wav or .raw")
    with open(os.fspath(src), "rb") as f:
        samples = decode(f.read(), warp, enhance=enhance)
    pcm = samples.astype("<i2").tobytes()
    if lower.endswith(".wav"):
        import io
        import wave
        buffer = io.BytesIO()
        with wave.open(buffer, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(SAMPLE_RATE)
            w.writeframes(pcm)
        pcm = buffer.getvalue()
    _write_replacing(target, pcm)
    return len(samples)


class Encoder:
    """Streaming encoder of 8000 Hz speech.

    ``feed`` takes samples as :func:`encode` does (int16 or float, mono or
    ``(n, channels)``, at 8000 Hz) in pieces of any size and returns the
    slots of the frames completed so far; ``flush`` encodes the last
    partial frame, padded with silence, and ends the stream (a later
    ``feed`` starts a new one). The pieces joined give the bytes of one
    :func:`encode` call on all the samples. After a ``feed`` that was
    interrupted (KeyboardInterrupt) or failed, every call raises
    RuntimeError: the stream cannot go on from the middle of a piece.
    """

    def __init__(self) -> None:
        self._stream = _tq8.EncoderStream()

    def feed(self, samples: ArrayLike) -> bytes:
        """Encodes the samples; returns the slots of every frame completed."""
        return self._stream.feed(to_pcm8k(samples))

    def flush(self) -> bytes:
        """Encodes the kept partial frame and ends the stream."""
        return self._stream.finish()


class Decoder:
    """Streaming decoder of a coded file, Ogg TQ8 or ".TQS" (told by its
    first bytes; an Ogg file's output trimmed as it states, at the warp the
    decoder was made with).

    ``feed`` takes bytes in pieces of any size and returns the int16
    samples (8000 Hz) decoded from every whole slot so far; a partial slot
    waits for the next piece. The pieces joined give the samples of one
    :func:`decode` call with the same warp, comfort noise, enhancement and
    channel options (the keyword arguments of :func:`decode`). ``conceal(n)``
    plays n slots that are known to be missing (a lost packet). As for the
    Encoder, every call raises RuntimeError after an interrupted or failed
    one.
    """

    def __init__(self, warp: float = 1.0, *, enhance: bool = _ENHANCE, loss: float = 0.0, burst: float = 1.0,
                 seed: int = DEFAULT_SEED, loss_pattern: Optional[LossPattern] = None, ber: float = 0.0,
                 conceal: str = "repeat", guard: Optional[bool] = None) -> None:
        self._stream = _tq8.DecoderStream(_as_warp(warp), _as_enhance(enhance),
                                          *_channel(loss, burst, seed, loss_pattern, ber, conceal, guard))
        # The first bytes, kept until they show whether they start an audio
        # file (as tq8 decode reads a pipe: seldom more than 12 bytes, at
        # most AUDIO_PROBE_BYTES); then None.
        self._head: Optional[bytes] = b""
        self._refusal: Optional[str] = None  # why the first bytes were refused

    def conceal(self, n: int) -> np.ndarray:
        """Decodes ``n`` slots in place of missing ones; returns the samples.

        Each is the last good frame repeated and faded (``lbc_conceal_slot``),
        or a silent slot with ``conceal="none"``; the decoder runs on without
        a break, so the next good slot decodes normally.
        """
        if isinstance(n, bool) or not isinstance(n, (int, np.integer)):
            raise ValueError(f"conceal takes a whole number of slots, not {n!r}")
        return self._stream.conceal(int(n))

    @property
    def channel_counts(self) -> Dict[str, int]:
        """Slots passed, lost by the channel, coded bits flipped, slots the
        guard took for lost, and slots concealed (all of these and conceal)."""
        slots, lost, flipped, guarded, concealed = self._stream.counts()
        return {"slots": slots, "lost": lost, "flipped_bits": flipped, "guarded": guarded,
                "concealed": concealed}

    def feed(self, data: BytesLike) -> np.ndarray:
        """Decodes every whole slot available; returns the samples.

        Raises ValueError, as :func:`decode` does, when the first bytes fed
        are an audio file; the decoder then refuses every later piece as
        well. The first bytes wait until they show that they are not (a
        dozen as a rule; :meth:`flush` decides on what there is).
        """
        raw = _as_bytes(data)
        if self._refusal is not None:
            raise ValueError(self._refusal)
        if self._head is not None:
            self._head += raw
            if not self._told(False):
                return self._stream.feed(b"")  # comfort noise asked for meanwhile
            raw, self._head = self._head, None
        return self._stream.feed(raw)

    def flush(self) -> np.ndarray:
        """Decodes what the first bytes held back, if the input ended before
        they showed whether they start an audio file; returns the samples.
        A partial last slot is dropped, as :func:`decode` drops it."""
        if self._head is None:
            return self._stream.finish()
        self._told(True)
        raw, self._head = self._head, None
        return np.concatenate([self._stream.feed(raw), self._stream.finish()])

    def _told(self, whole: bool) -> bool:
        # Whether the first bytes show they are no audio file; raises when
        # they are one, then and at every later call.
        head = self._head or b""
        if self._refusal is None:
            try:
                return _refuse_audio(head, "decode", whole or len(head) >= _tq8.AUDIO_PROBE_BYTES)
            except ValueError as e:
                self._refusal = str(e)
        raise ValueError(self._refusal)

    def set_warp(self, factor: float) -> None:
        """Sets the warp factor (0.2 .. 5.0) for the slots that follow."""
        self._stream.set_warp(_as_warp(factor))

    def comfort_noise(self, frames: int) -> None:
        """Asks for ``frames`` frames of comfort noise, delivered by the next feed."""
        self._stream.set_comfort_noise(_as_frames(frames))
