#!/usr/bin/env python3
"""Writes metadata/globalization/culture-info-tables.cpp: the cultures, date/time and number
formats and regions the runtime knows, as the record layouts of metadata/globalization/culture-info.h
over one string pool.

The data is scripts/culture-data.json, written once from the culture data of the SDK's runtime by
`dotnet run --project scripts/culture-dump -- scripts/culture-data.json`: every culture with an LCID
of its own (the invariant culture, LCID 127, is built into the class library). Both the JSON and the
output are checked in, so the build needs neither the SDK nor a package.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genutil import write_if_changed  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "culture-data.json")

# The list separator is one ASCII byte; the few cultures with another character get its ASCII form.
LIST_SEP_ASCII = {"\u061b": ";", "\u060c": ","}


def load():
    """Reads the JSON that scripts/culture-dump writes (every culture with an LCID of its own)."""
    with open(DATA, encoding="utf-8") as f:
        data = json.load(f)
    regions = [(r["geo_id"], r["iso2"], r["iso3"], r["win3"], r["english"], r["native"],
                r["currency_symbol"], r["iso_currency"], r["currency_english"], r["currency_native"])
               for r in data["regions"]]
    cultures = []
    for c in data["cultures"]:
        sep = LIST_SEP_ASCII.get(c["list_sep"], c["list_sep"])
        assert len(sep) == 1 and ord(sep) < 0x80, (c["name"], sep)
        assert c["lcid"] < 0x8000 and c["parent_lcid"] < 0x8000, c["name"]
        cultures.append((c["lcid"], c["parent_lcid"], c["name"], c["english"], c["native"], c["win3"],
                         c["iso3"], c["iso2"], c["territory"], c["calendar_type"], c["calendar"],
                         tuple(c["code_pages"]), int(c["rtl"]), sep, c["datetime"], c["number"]))
    return cultures, regions


class Pool:
    def __init__(self):
        self.data = bytearray(b"\0")
        self.offsets = {"": 0}

    def add(self, s):
        if s not in self.offsets:
            self.offsets[s] = len(self.data)
            self.data += s.encode("utf-8") + b"\0"
            assert len(self.data) < 1 << 31
        return self.offsets[s]


def padded(values, n):
    assert len(values) <= n
    return values + [0] * (n - len(values))


def brace(values):
    return "{" + ", ".join(str(v) for v in values) + "}"


def c_string(data):
    out, line = [], ""
    for b in data:
        if b == 0:
            line += "\\0"
            out.append('\t"%s"' % line)
            line = ""
        elif 0x20 <= b < 0x7f and chr(b) not in '"\\?':
            line += chr(b)
        else:
            line += '\\%03o' % b
    assert line == ""
    return "\n".join(out)


def main():
    pool = Pool()
    cultures, regions = load()
    cultures = sorted(cultures, key=lambda c: c[0])
    regions = sorted(regions, key=lambda r: r[1])
    region_index = {r[1]: i for i, r in enumerate(regions)}
    S = pool.add

    culture_rows, dt_rows, nf_rows = [], [], []
    for pos, (lcid, parent, name, english, native, win3, iso3, iso2, territory, calendar_type,
              calendar, pages, rtl, list_sep, d, n) in enumerate(cultures):
        culture_rows.append("\t{%d, %d, 0x%04x, %d, %d, %d, %d, %d, %d, %d, %d, %s, %d, %d, 0, "
                            "{%d, %d, %d, %d, %d, '%s', {0, 0}}}, /* %s */" % (
                                lcid, parent, calendar_type, region_index[territory] if territory else -1,
                                S(name), S(english), S(native), S(win3), S(iso3), S(iso2),
                                S(territory), brace(padded([S(calendar)], 4)), pos, pos,
                                pages[0], pages[1], pages[2], pages[3], rtl, list_sep, name))
        names = [S(d[k]) for k in ("long_date", "short_date", "long_time", "short_time",
                                   "year_month", "month_day", "am", "pm")]
        lists = [brace([S(x) for x in d[k]]) for k in ("days", "abbr_days", "shortest_days")]
        lists += [brace([S(x) for x in d[k]])
                  for k in ("months", "genitive", "abbr_months", "abbr_genitive")]
        pats = [brace(padded([S(x) for x in d[k]], n)) for k, n in
                (("short_dates", 14), ("long_dates", 8), ("short_times", 12), ("long_times", 9))]
        assert all(len(d[k]) == 7 for k in ("days", "abbr_days", "shortest_days")), name
        assert all(len(d[k]) == 13 for k in ("months", "genitive", "abbr_months", "abbr_genitive")), name
        dt_rows.append("\t{%s, %s, %d, %d, %d, %d, %s}, /* %s */" % (
            ", ".join(map(str, names)), ", ".join(lists), d["week_rule"], d["first_day"],
            S(d["date_sep"]), S(d["time_sep"]), ", ".join(pats), name))
        groups = [(g[:2] + [-1, -1])[:2] for g in n["groups"]]
        nf_rows.append("\t{%s, %s, %s}, /* %s */" % (
            ", ".join(str(S(x)) for x in n["separators"] + n["symbols"]),
            ", ".join(map(str, n["patterns"] + n["digits"])),
            ", ".join(brace(g) for g in groups), name))
    region_rows = ["\t{%d, %s}," % (r[0], ", ".join(str(S(s)) for s in r[1:])) for r in regions]
    culture_names = sorted(((c[2].lower().encode(), i) for i, c in enumerate(cultures)))
    region_names = sorted(((r[1].encode(), i) for i, r in enumerate(regions)))
    cn_rows = ["\t{%d, %d}, /* %s */" % (S(n.decode()), i, n.decode()) for n, i in culture_names]
    rn_rows = ["\t{%d, %d}, /* %s */" % (S(n.decode()), i, n.decode()) for n, i in region_names]

    text = """/*
 * culture-info-tables.cpp: generated by scripts/gen-culture-tables.py; do not edit.
 *
 * Layout (record types in culture-info.h; every string is a u32 offset into locale_strings, a pool
 * of NUL-terminated UTF-8 strings whose offset 0 is the empty string):
 *   culture_entries          %(nc)d CultureEntry, sorted by LCID; datetime_index and number_index
 *                            are the entry's own position; region_index -1 for a neutral culture
 *   datetime_format_entries  %(nc)d DateTimeFormatEntry (13th month name empty; pattern lists end
 *                            at their first 0 slot)
 *   number_format_entries    %(nc)d NumberFormatEntry (group sizes: -1 marks an unused slot)
 *   region_entries           %(nr)d RegionEntry, sorted by two-letter name
 *   culture_name_entries     %(nc)d {lower-case name, culture index}, sorted by strcmp
 *   region_name_entries      %(nr)d {upper-case two-letter name, region index}, sorted by strcmp
 */
#include "metadata/globalization/culture-info.h"

extern "C" {

const CultureEntry culture_entries[] = {
%(cultures)s
};

const DateTimeFormatEntry datetime_format_entries[] = {
%(dt)s
};

const NumberFormatEntry number_format_entries[] = {
%(nf)s
};

const RegionEntry region_entries[] = {
%(regions)s
};

const CultureNameEntry culture_name_entries[] = {
%(cn)s
};

const RegionNameEntry region_name_entries[] = {
%(rn)s
};

const int culture_entries_count = %(nc)d;
const int region_entries_count = %(nr)d;
const int locale_strings_size = %(ns)d;

const char locale_strings[] =
%(pool)s;

} // extern "C"
""" % dict(nc=len(cultures), nr=len(regions), cultures="\n".join(culture_rows),
           dt="\n".join(dt_rows), nf="\n".join(nf_rows), regions="\n".join(region_rows),
           cn="\n".join(cn_rows), rn="\n".join(rn_rows), ns=len(pool.data),
           pool=c_string(bytes(pool.data)))
    here = os.path.dirname(os.path.abspath(__file__))
    write_if_changed(os.path.join(here, "..", "metadata", "globalization", "culture-info-tables.cpp"), text)


if __name__ == "__main__":
    main()
