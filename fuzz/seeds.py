#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: state blocks as the plug-in saves them, and the component
states a host stores for them through the VST3 wrapper, in each form the wrapper reads."""

import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent


def settings_xml(enable="1", main="0.0", softness="0.0", output="0.9950000047683716", asc="0",
                 monitor="0", tp="0", decibel="0", tag="MYPLUGINSETTINGS"):
    return ('<?xml version="1.0" encoding="UTF-8"?> <%s dbEnable="%s" dbMain="%s" dbSoftness="%s" '
            'dbOutput="%s" dbASC="%s" dbMonitor="%s" dbTP="%s" isDecibel="%s"/>'
            % (tag, enable, main, softness, output, asc, monitor, tp, decibel))


def state_block(xml):
    text = xml.encode("utf-8")
    return struct.pack("<II", 0x21324356, len(text)) + text + b"\0"


def compressed_int(value):
    data = value.to_bytes((value.bit_length() + 7) // 8, "little") if value else b""
    return bytes([len(data)]) + data


def private_trailer(bypassed):
    # The wrapper's own bypass flag after the plug-in's block: a zero, a value tree, its size,
    # and the section's name.
    tree = (b"JUCEPrivateData\0" + compressed_int(1) + b"Bypass\0" + compressed_int(1)
            + bytes([2 if bypassed else 3]) + compressed_int(0))
    return struct.pack("<q", 0) + tree + struct.pack("<q", len(tree)) + b"JUCEPrivateData"


def bank(chunk):
    header = struct.pack(">4si4siiiii", b"CcnK", 160 - 8 + len(chunk), b"FBCh", 2,
                         int.from_bytes(b"Yyom", "big"), 0x030801, 0, 0)
    return header + bytes(124) + struct.pack(">i", len(chunk)) + chunk


def vstw(chunk, bypassed=False):
    return struct.pack(">4siii", b"VstW", 8, 1, 1 if bypassed else 0) + bank(chunk)


def preset_file(component_state):
    # A .vstpreset as some hosts hand it over whole: header, data, chunk list.
    class_id = b"56535459796F6D6B6F7276616E650000"
    data_offset = 48
    list_offset = data_offset + len(component_state)
    header = b"VST3" + struct.pack("<i", 1) + class_id + struct.pack("<q", list_offset)
    chunk_list = b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", data_offset, len(component_state))
    return header + component_state + chunk_list


fresh = settings_xml()
blocks = {
    "fresh": fresh,
    "restored-fresh": settings_xml(output="0.9950000643730164"),
    "unusual": settings_xml("0", "0.25", "0.5", "0.75", "1", "1", "1", "1"),
    "loud-true-peak": settings_xml(main="0.8330000042915344", softness="0.1230000033974648", tp="1",
                                   decibel="1"),
    "lower-case-tag": settings_xml(tag="mypluginsettings"),
}

state_corpus = here / "corpus" / "state"
vst3_corpus = here / "corpus" / "vst3_state"
state_corpus.mkdir(parents=True, exist_ok=True)
vst3_corpus.mkdir(parents=True, exist_ok=True)

for name, xml in blocks.items():
    (state_corpus / (name + ".bin")).write_bytes(state_block(xml))

for name in ("fresh", "unusual"):
    chunk = state_block(blocks[name]) + private_trailer(name == "unusual")
    (vst3_corpus / (name + ".bin")).write_bytes(vstw(chunk, name == "unusual"))

fresh_chunk = state_block(fresh) + private_trailer(False)
(vst3_corpus / "bank-only.bin").write_bytes(bank(fresh_chunk))
(vst3_corpus / "preset-file.bin").write_bytes(preset_file(vstw(fresh_chunk)))
(vst3_corpus / "plain-block.bin").write_bytes(state_block(blocks["unusual"]))
(vst3_corpus / "plain-block-with-trailer.bin").write_bytes(state_block(blocks["unusual"]) + private_trailer(True))
