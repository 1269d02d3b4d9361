#!/usr/bin/env python3
"""Writes the property-list fixtures of the platform value tests into the folder given: one
dictionary holding every value kind, as XML (every_kind.xml) and binary (every_kind.bin)
property lists, written by Python's own plistlib, a reader independent of the stand-in."""
import datetime
import plistlib
import sys

VALUES = {
    "string": "h\u00e9llo \u20ac\U0001F600",
    "ascii": "plain",
    "empty_string": "",
    "int": 42,
    "negative": -7,
    "big": 2 ** 40,
    "real": 3.25,
    "true": True,
    "false": False,
    "date": datetime.datetime(2020, 1, 2, 3, 4, 5),
    "data": bytes([0, 1, 0xFE, 0xFF]),
    "array": [1, "two", 3.5],
    "empty_array": [],
    "nested": {"inner": {"deep": [True, {"k": "v"}]}},
    "empty_dict": {},
}

folder = sys.argv[1]
with open(folder + "/every_kind.xml", "wb") as f:
    plistlib.dump(VALUES, f, fmt=plistlib.FMT_XML)
with open(folder + "/every_kind.bin", "wb") as f:
    plistlib.dump(VALUES, f, fmt=plistlib.FMT_BINARY)
