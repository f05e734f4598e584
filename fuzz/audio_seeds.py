#!/usr/bin/env python3
"""Writes the seed corpus of the audio file fuzzer: short WAV, RF64, BW64, W64, AIFF, AIFF-C, FLAC
and CAF files in every layout, depth and codec korvane-render reads, with and without metadata, and
the inputs that once found faults in its reading. FLAC, W64, CAF and the codecs are made with sox."""

import math
import pathlib
import struct
import subprocess
import tempfile

here = pathlib.Path(__file__).resolve().parent
corpus = here / "corpus" / "audio_file"
regressions = here / "regressions" / "audio_file"
FRAMES = 64
RATE = 8000


def signal(channels, frames=FRAMES):
    return [math.sin(0.3 * i + c) * 0.5 for i in range(frames) for c in range(channels)]


def encode(samples, kind, sample_bytes, big_endian=False, bits=None):
    """Integers (stored in the top bits of their bytes), unsigned 8-bit, or floats."""
    order = ">" if big_endian else "<"
    out = bytearray()
    for s in samples:
        if kind == "float":
            out += struct.pack(order + ("f" if sample_bytes == 4 else "d"), s)
            continue
        depth = bits or sample_bytes * 8
        value = int(round(s * (2 ** (depth - 1) - 1))) << (sample_bytes * 8 - depth)
        if kind == "unsigned":
            value += 1 << (sample_bytes * 8 - 1)
        raw = (value & ((1 << (sample_bytes * 8)) - 1)).to_bytes(sample_bytes, "big" if big_endian else "little")
        out += raw
    return bytes(out)


def chunk(name, data, big_endian=False, size=None):
    header = name + struct.pack(">I" if big_endian else "<I", len(data) if size is None else size)
    return header + data + (b"\0" if len(data) % 2 else b"")


def wav(chunks, kind=b"RIFF", riff_size=None):
    body = b"WAVE" + b"".join(chunks)
    return kind + struct.pack("<I", len(body) if riff_size is None else riff_size) + body


def wav_format(tag, channels, bits, sample_bytes):
    frame = channels * sample_bytes
    return struct.pack("<HHIIHH", tag, channels, RATE, RATE * frame, frame, bits)


def extensible(sub_format, channels, valid_bits, sample_bytes):
    guid_tail = b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
    return (wav_format(0xFFFE, channels, sample_bytes * 8, sample_bytes) + struct.pack("<HHI", 22, valid_bits, 3)
            + struct.pack("<H", sub_format) + guid_tail)


def extended(rate):
    exponent, mantissa = 16383 + 63, rate
    while not mantissa & (1 << 63):
        mantissa <<= 1
        exponent -= 1
    return struct.pack(">HQ", exponent, mantissa)


def aiff(chunks, aifc=False):
    body = (b"AIFC" if aifc else b"AIFF") + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body)) + body


def comm(channels, frames, bits, compression=None):
    data = struct.pack(">HIH", channels, frames, bits) + extended(RATE)
    if compression:
        data += compression + b"\x04none\0"
    return chunk(b"COMM", data, True)


def ssnd(samples, size=None):
    return chunk(b"SSND", struct.pack(">II", 0, 0) + samples, True, size)


def pcm_wav(channels, bits, sample_bytes, kind="signed", tag=1):
    fmt = wav_format(tag, channels, bits, sample_bytes)
    return wav([chunk(b"fmt ", fmt), chunk(b"data", encode(signal(channels), kind, sample_bytes, bits=bits))])


def metadata_wav():
    cue = struct.pack("<I", 2) + b"".join(struct.pack("<II4sIII", i + 1, 0, b"data", 0, 0, 20 * i) for i in range(2))
    adtl = (b"adtl" + chunk(b"labl", struct.pack("<I", 1) + b"Verse\0")
            + chunk(b"note", struct.pack("<I", 2) + b"Loud\0")
            + chunk(b"ltxt", struct.pack("<IIIHHHH", 1, 10, 0, 0, 0, 0, 0) + b"x\0"))
    info = b"INFO" + chunk(b"INAM", b"Seed\0") + chunk(b"IART", b"Korvane\0")
    axml = (b"<ebucore:ebuCoreMain><ebucore:coreMetadata><ebucore:identifier><dc:identifier>ISRC:NLA123456789"
            b"</dc:identifier></ebucore:identifier></ebucore:coreMetadata></ebucore:ebuCoreMain>")
    ixml = b"<BWFXML><IXML_VERSION>1.5</IXML_VERSION><ASWG><project>Seed</project></ASWG></BWFXML>"
    smpl = struct.pack("<9I", 0, 0, 125000, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 1, 0, 0, 40, 0, 0)
    inst = struct.pack("<7b", 60, 0, 0, 0, 127, 0, 127)
    acid = struct.pack("<IHHfIHHf", 1, 60, 0, 0.0, 4, 4, 4, 120.0)
    bext = b"Seed".ljust(256, b"\0") + b"Korvane".ljust(32, b"\0") + b"ref".ljust(32, b"\0") + b"2026-01-01" + b"00:00:00" \
        + struct.pack("<QH", 0, 1) + bytes(64) + bytes(190)
    chunks = [chunk(b"fmt ", wav_format(1, 2, 16, 2)), chunk(b"cue ", cue), chunk(b"LIST", adtl),
              chunk(b"LIST", info), chunk(b"axml", axml), chunk(b"iXML", ixml), chunk(b"smpl", smpl),
              chunk(b"inst", inst), chunk(b"acid", acid), chunk(b"bext", bext), chunk(b"Trkn", b"1/2\0"),
              chunk(b"data", encode(signal(2), "signed", 2))]
    return wav(chunks)


def metadata_aiff():
    marks = struct.pack(">H", 2) + struct.pack(">HI", 1, 0) + b"\x05Verse" + struct.pack(">HI", 2, 30) + b"\x03End"
    comments = struct.pack(">H", 1) + struct.pack(">IHH", 0, 1, 4) + b"Seed"
    inst = struct.pack(">bbbbbbh", 60, 0, 0, 127, 0, 127, 0) + struct.pack(">hhh", 1, 1, 2) + struct.pack(">hhh", 0, 0, 0)
    return aiff([comm(2, FRAMES, 16), chunk(b"MARK", marks, True), chunk(b"COMT", comments, True),
                 chunk(b"INST", inst, True), ssnd(encode(signal(2), "signed", 2, True))])


def flac(name, channels, bits, comments=()):
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "seed.flac"
        options = [arg for text in comments for arg in ("--add-comment", text)]
        subprocess.run(["sox", "-n", *options, "-r", str(RATE), "-c", str(channels), "-b", str(bits), str(path),
                        "synth", str(FRAMES / RATE), "sine", "440"], check=True)
        return path.read_bytes()


def with_sox(suffix, channels, bits=None, encoding=None):
    """A file in a container or codec that sox writes (through libsndfile where it must)."""
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / ("seed." + suffix)
        options = (["-b", str(bits)] if bits else []) + (["-e", encoding] if encoding else [])
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", str(channels), *options, str(path),
                        "synth", str(FRAMES / RATE), "sine", "440"], check=True)
        return path.read_bytes()


def id3(tag_bytes=b"TIT2\0\0\0\x05\0\0Seed"):
    size = len(tag_bytes)
    syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    return b"ID3\x04\0\0" + syncsafe + tag_bytes


seeds = {
    "pcm16-stereo.wav": pcm_wav(2, 16, 2),
    "pcm24-mono.wav": pcm_wav(1, 24, 3),
    "pcm32-stereo.wav": pcm_wav(2, 32, 4),
    "pcm8-mono.wav": pcm_wav(1, 8, 1, "unsigned"),
    "pcm12-in-16-stereo.wav": pcm_wav(2, 12, 2),
    "pcm20-in-24-mono.wav": pcm_wav(1, 20, 3),
    "float32-stereo.wav": wav([chunk(b"fmt ", wav_format(3, 2, 32, 4)),
                               chunk(b"data", encode(signal(2), "float", 4))]),
    "float64-mono.wav": wav([chunk(b"fmt ", wav_format(3, 1, 64, 8)), chunk(b"data", encode(signal(1), "float", 8))]),
    "extensible-20-in-24.wav": wav([chunk(b"fmt ", extensible(1, 2, 20, 3)),
                                    chunk(b"data", encode(signal(2), "signed", 3, bits=20))]),
    "extensible-float.wav": wav([chunk(b"fmt ", extensible(3, 2, 32, 4)),
                                 chunk(b"data", encode(signal(2), "float", 4))]),
    "rf64.wav": wav([chunk(b"ds64", struct.pack("<QQQI", 0, FRAMES * 4, FRAMES, 0)),
                     chunk(b"fmt ", wav_format(1, 2, 16, 2)),
                     chunk(b"data", encode(signal(2), "signed", 2), size=0xFFFFFFFF)], b"RF64", 0xFFFFFFFF),
    "bw64.wav": wav([chunk(b"ds64", struct.pack("<QQQI", 0, FRAMES * 6, FRAMES, 0)),
                     chunk(b"fmt ", wav_format(1, 2, 24, 3)),
                     chunk(b"data", encode(signal(2), "signed", 3), size=0xFFFFFFFF)], b"BW64", 0xFFFFFFFF),
    "streamed-size.wav": wav([chunk(b"fmt ", wav_format(1, 2, 16, 2)),
                              chunk(b"data", encode(signal(2), "signed", 2), size=0xFFFFFFFF)], riff_size=0xFFFFFFFF),
    "unfinished-size.wav": wav([chunk(b"fmt ", wav_format(1, 1, 16, 2)),
                                chunk(b"data", encode(signal(1), "signed", 2), size=0)], riff_size=0),
    "metadata.wav": metadata_wav(),
    "pcm16-stereo.aiff": aiff([comm(2, FRAMES, 16), ssnd(encode(signal(2), "signed", 2, True))]),
    "pcm24-mono.aiff": aiff([comm(1, FRAMES, 24), ssnd(encode(signal(1), "signed", 3, True))]),
    "pcm12-stereo.aiff": aiff([comm(2, FRAMES, 12), ssnd(encode(signal(2), "signed", 2, True, 12))]),
    "pcm20-mono.aiff": aiff([comm(1, FRAMES, 20), ssnd(encode(signal(1), "signed", 3, True, 20))]),
    "pcm8-mono.aiff": aiff([comm(1, FRAMES, 8), ssnd(encode(signal(1), "signed", 1, True))]),
    "streamed.aiff": aiff([comm(2, 0, 16), ssnd(encode(signal(2), "signed", 2, True), size=0xFFFFFFF0)]),
    "metadata.aiff": metadata_aiff(),
    "sowt.aifc": aiff([comm(2, FRAMES, 16, b"sowt"), ssnd(encode(signal(2), "signed", 2))], True),
    "fl32.aifc": aiff([comm(2, FRAMES, 32, b"fl32"), ssnd(encode(signal(2), "float", 4, True))], True),
    "fl64.aifc": aiff([comm(1, FRAMES, 64, b"fl64"), ssnd(encode(signal(1), "float", 8, True))], True),
    "in24.aifc": aiff([comm(2, FRAMES, 24, b"in24"), ssnd(encode(signal(2), "signed", 3, True))], True),
    "raw.aifc": aiff([comm(1, FRAMES, 8, b"raw "), ssnd(encode(signal(1), "unsigned", 1, True))], True),
    "pcm24-in-32-mono.wav": pcm_wav(1, 24, 4),
    "extensible-24-in-32.wav": wav([chunk(b"fmt ", extensible(1, 2, 24, 4)),
                                    chunk(b"data", encode(signal(2), "signed", 4, bits=24))]),
    "pcm16-stereo.w64": with_sox("w64", 2, 16),
    "pcm24-mono.caf": with_sox("caf", 1, 24),
    "ima-adpcm.wav": with_sox("wav", 1, 4, "ima-adpcm"),
    "ms-adpcm.wav": with_sox("wav", 2, 4, "ms-adpcm"),
    "gsm.wav": with_sox("wav", 1, encoding="gsm-full-rate"),
    "a-law.wav": with_sox("wav", 2, 8, "a-law"),
    "mu-law.aifc": aiff([comm(1, FRAMES, 8, b"ulaw"), ssnd(bytes(range(0, 256, 4)))], True),
    "stereo16.flac": flac("stereo16", 2, 16),
    "mono24.flac": flac("mono24", 1, 24),
    "tagged.flac": flac("tagged", 2, 16, ("TITLE=Seed", "ARTIST=Korvane")),
}
seeds["id3-before.flac"] = id3() + seeds["stereo16.flac"]

# Found by fuzzing with UBSan: an empty XML chunk handed a null pointer to strnlen; an RF64
# data size near the 64-bit limit overflowed where the walk went on after the audio. With ASan: a
# file libsndfile could not open whose log quoted a tag that is not UTF-8, read past its end as
# UTF-8 text. Timeouts: an RF64 file with four bytes before its 'ds64' chunk and sizes near 2^63
# in it, and a list of an unknown type whose entry runs past its end, sent libsndfile's parser into
# an endless loop. Beside these, regressions/ keeps inputs as the fuzzer found them (reduced):
# oom-chunk-that-libsndfile-finds-inside-the-audio-claiming-1.8-gb.wav, an 'axml' chunk libsndfile
# found where the tool's walk did not look, whose claimed size was allocated for its contents;
# writeback-unreadable-a-64-kb-chunk-libsndfile-left-out-of-its-header.wav, whose 64 KB 'iXML'
# chunk (found where the walk did not look) libsndfile wrote as a header without its bytes;
# writeback-other-length-an-acid-chunk-of-1-byte-read-as-24.wav, whose 'acid' chunk, carried as
# it was, libsndfile then read as its usual 24 bytes, into the audio's header;
# writeback-unreadable-aiff-markers-libsndfile-found-past-the-form.aifc, 257 markers libsndfile
# read past the end of the FORM chunk, whose long names its AIFF writer then padded wrongly.
found = {
    "writeback-unreadable-aiff-a-label-of-254-bytes.wav":
        wav([chunk(b"fmt ", wav_format(1, 1, 16, 2)),
             chunk(b"cue ", struct.pack("<I", 1) + struct.pack("<II4sIII", 1, 0, b"data", 0, 0, 10)),
             chunk(b"LIST", b"adtl" + chunk(b"labl", struct.pack("<I", 1) + b"x" * 254 + b"\0")),
             chunk(b"data", bytes(400))]),
    "timeout-list-of-unknown-type-cut-short-in-an-entry.wav":
        b"RIFF\0\0\0\0WAVE" + chunk(b"fmt ", struct.pack("<HHIIHH", 1, 0, 0, 0, 0, 0)) + chunk(b"axml", bytes(52))
        + b"LIST\x22\0\0\0\0\0\0\xff\xff\xff\xff\xff\0\0\0\xff\xf8\xff\xff\xff",
    "timeout-rf64-ds64-not-first-with-sizes-near-2-63.wav":
        b"RF64\xff\xff\xff\xffWAVEINFO" + chunk(b"ds64", struct.pack("<QQQI", 0x5F000000000000, 0x7FFFFFFFFFFFFFF0, 0, 0))
        + chunk(b"fmt ", wav_format(1, 1, 16, 2)) + b"LISTdata\xff\xa6;\xd6+\xff\x03",
    "asan-log-quoting-a-tag-that-is-not-utf8.wav":
        wav([chunk(b"fmt ", wav_format(1, 2, 16, 2)),
             chunk(b"LIST", b"INFO" + chunk(b"IART", b"Kor\xfa\xfa\xfa\xfa\xfb\xfa\xfa\xfa\xfa\xfa\xfa\0"))]),
    "ubsan-empty-xml-chunk.wav": wav([chunk(b"fmt ", wav_format(1, 1, 16, 2)), chunk(b"iXML", b""),
                                      chunk(b"data", encode(signal(1), "signed", 2))]),
    "ubsan-rf64-data-size-near-the-64-bit-limit.wav":
        wav([chunk(b"ds64", struct.pack("<QQQI", 0, 0x7FFFFFFFFFFFFFF0, 0, 0)), chunk(b"fmt ", wav_format(1, 1, 16, 2)),
             chunk(b"data", encode(signal(1), "signed", 2), size=0xFFFFFFFF)], b"RF64", 0xFFFFFFFF),
}

for folder, files in ((corpus, seeds), (regressions, found)):
    folder.mkdir(parents=True, exist_ok=True)
    for name, contents in files.items():
        (folder / name).write_bytes(contents)
