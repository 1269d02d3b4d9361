#!/usr/bin/env python3
"""Writes metadata/culture-info-tables.cpp: the cultures, date/time and number formats and regions
the runtime knows, as the record layouts of metadata/culture-info.h over one string pool.

The data below is written by hand and kept small: the invariant culture (LCID 127, built into the
class library) plus a few neutral cultures and their specific cultures. To add a culture, add its
entries here and rerun (python3 scripts/gen-culture-tables.py); the output is checked in.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genutil import write_if_changed  # noqa: E402

GREGORIAN = 0x0101

# Regions: geo id, ISO 2, ISO 3, Windows 3, English name, native name, currency symbol,
# ISO currency, currency English name, currency native name.
REGIONS = [
    (94, "DE", "DEU", "DEU", "Germany", "Deutschland", "\u20ac", "EUR", "Euro", "Euro"),
    (217, "ES", "ESP", "ESP", "Spain", "España", "\u20ac", "EUR", "Euro", "euro"),
    (84, "FR", "FRA", "FRA", "France", "France", "\u20ac", "EUR", "Euro", "euro"),
    (242, "GB", "GBR", "GBR", "United Kingdom", "United Kingdom", "\u00a3", "GBP", "British Pound",
     "British Pound"),
    (244, "US", "USA", "USA", "United States", "United States", "$", "USD", "US Dollar", "US Dollar"),
]

EN_DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"]
EN_MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August",
             "September", "October", "November", "December"]

DATETIME = {
    "en-US": dict(
        long_date="dddd, MMMM d, yyyy", short_date="M/d/yyyy", long_time="h:mm:ss tt",
        short_time="h:mm tt", year_month="MMMM yyyy", month_day="MMMM d", am="AM", pm="PM",
        days=EN_DAYS, abbr_days=[d[:3] for d in EN_DAYS], shortest_days=[d[:2] for d in EN_DAYS],
        months=EN_MONTHS, genitive=EN_MONTHS, abbr_months=[m[:3] for m in EN_MONTHS],
        abbr_genitive=[m[:3] for m in EN_MONTHS], week_rule=0, first_day=0, date_sep="/",
        time_sep=":",
        short_dates=["M/d/yyyy", "M/d/yy", "MM/dd/yy", "MM/dd/yyyy", "yy/MM/dd", "yyyy-MM-dd",
                     "dd-MMM-yy"],
        long_dates=["dddd, MMMM d, yyyy", "MMMM d, yyyy", "dddd, d MMMM, yyyy", "d MMMM, yyyy"],
        short_times=["h:mm tt", "hh:mm tt", "H:mm", "HH:mm"],
        long_times=["h:mm:ss tt", "hh:mm:ss tt", "H:mm:ss", "HH:mm:ss"]),
    "en-GB": dict(
        long_date="dd MMMM yyyy", short_date="dd/MM/yyyy", long_time="HH:mm:ss", short_time="HH:mm",
        year_month="MMMM yyyy", month_day="dd MMMM", am="AM", pm="PM",
        days=EN_DAYS, abbr_days=[d[:3] for d in EN_DAYS], shortest_days=[d[:2] for d in EN_DAYS],
        months=EN_MONTHS, genitive=EN_MONTHS, abbr_months=[m[:3] for m in EN_MONTHS],
        abbr_genitive=[m[:3] for m in EN_MONTHS], week_rule=2, first_day=1, date_sep="/",
        time_sep=":",
        short_dates=["dd/MM/yyyy", "dd/MM/yy", "d/M/yy", "d.M.yy", "yyyy-MM-dd"],
        long_dates=["dd MMMM yyyy", "d MMMM yyyy"],
        short_times=["HH:mm", "H:mm", "hh:mm tt", "h:mm tt"],
        long_times=["HH:mm:ss", "H:mm:ss", "hh:mm:ss tt", "h:mm:ss tt"]),
    "de-DE": dict(
        long_date="dddd, d. MMMM yyyy", short_date="dd.MM.yyyy", long_time="HH:mm:ss",
        short_time="HH:mm", year_month="MMMM yyyy", month_day="d. MMMM", am="", pm="",
        days=["Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"],
        abbr_days=["So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"],
        shortest_days=["So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"],
        months=["Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September",
                "Oktober", "November", "Dezember"],
        genitive=["Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August",
                  "September", "Oktober", "November", "Dezember"],
        abbr_months=["Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov",
                     "Dez"],
        abbr_genitive=["Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov",
                       "Dez"],
        week_rule=2, first_day=1, date_sep=".", time_sep=":",
        short_dates=["dd.MM.yyyy", "dd.MM.yy", "d.M.yyyy", "d.M.yy", "yyyy-MM-dd"],
        long_dates=["dddd, d. MMMM yyyy", "d. MMMM yyyy", "dddd, dd. MMMM yyyy", "dd. MMMM yyyy"],
        short_times=["HH:mm", "H:mm"], long_times=["HH:mm:ss", "H:mm:ss"]),
    "fr-FR": dict(
        long_date="dddd d MMMM yyyy", short_date="dd/MM/yyyy", long_time="HH:mm:ss",
        short_time="HH:mm", year_month="MMMM yyyy", month_day="d MMMM", am="", pm="",
        days=["dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"],
        abbr_days=["dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."],
        shortest_days=["di", "lu", "ma", "me", "je", "ve", "sa"],
        months=["janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août",
                "septembre", "octobre", "novembre", "décembre"],
        genitive=["janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août",
                  "septembre", "octobre", "novembre", "décembre"],
        abbr_months=["janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.",
                     "oct.", "nov.", "déc."],
        abbr_genitive=["janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.",
                       "oct.", "nov.", "déc."],
        week_rule=2, first_day=1, date_sep="/", time_sep=":",
        short_dates=["dd/MM/yyyy", "dd/MM/yy", "dd.MM.yy", "dd-MM-yy", "yyyy-MM-dd"],
        long_dates=["dddd d MMMM yyyy", "d MMM yy", "d MMMM yyyy"],
        short_times=["HH:mm", "HH' h 'mm", "H:mm"], long_times=["HH:mm:ss", "H:mm:ss"]),
    "es-ES": dict(
        long_date="dddd, d' de 'MMMM' de 'yyyy", short_date="dd/MM/yyyy", long_time="H:mm:ss",
        short_time="H:mm", year_month="MMMM' de 'yyyy", month_day="d' de 'MMMM", am="", pm="",
        days=["domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"],
        abbr_days=["dom", "lun", "mar", "mié", "jue", "vie", "sáb"],
        shortest_days=["D", "L", "M", "X", "J", "V", "S"],
        months=["enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto",
                "septiembre", "octubre", "noviembre", "diciembre"],
        genitive=["enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto",
                  "septiembre", "octubre", "noviembre", "diciembre"],
        abbr_months=["ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov",
                     "dic"],
        abbr_genitive=["ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov",
                       "dic"],
        week_rule=2, first_day=1, date_sep="/", time_sep=":",
        short_dates=["dd/MM/yyyy", "dd/MM/yy", "d/MM/yy", "d/M/yy", "yyyy-MM-dd"],
        long_dates=["dddd, d' de 'MMMM' de 'yyyy", "d' de 'MMMM' de 'yyyy"],
        short_times=["H:mm", "HH:mm"], long_times=["H:mm:ss", "HH:mm:ss"]),
}

# Number formats: separators (currency decimal, currency group, percent decimal, percent group,
# number decimal, number group), symbols (currency, percent, NaN, per mille, -infinity, +infinity,
# negative sign, positive sign), patterns (currency -, currency +, percent -, percent +, number -),
# digits (currency, percent, number), group sizes (currency, percent, number).
def number(dec, grp, currency, neg_inf, pos_inf, patterns):
    return dict(separators=[dec, grp, dec, grp, dec, grp],
                symbols=[currency, "%", "NaN", "\u2030", neg_inf, pos_inf, "-", "+"],
                patterns=patterns, digits=[2, 2, 2], groups=[[3, -1], [3, -1], [3, -1]])


NUMBER = {
    "en-US": number(".", ",", "$", "-Infinity", "Infinity", [0, 0, 0, 0, 1]),
    "en-GB": number(".", ",", "\u00a3", "-Infinity", "Infinity", [1, 0, 0, 0, 1]),
    "de-DE": number(",", ".", "\u20ac", "-\u221e", "\u221e", [8, 3, 0, 0, 1]),
    "fr-FR": number(",", "\u00a0", "\u20ac", "-\u221e", "\u221e", [8, 3, 0, 0, 1]),
    "es-ES": number(",", ".", "\u20ac", "-\u221e", "\u221e", [8, 3, 0, 0, 1]),
}

# Cultures: LCID, parent LCID, name, English name, native name, Windows 3, ISO 3, ISO 2,
# territory ("" for a neutral culture), the native name of its Gregorian calendar, the code
# pages (ANSI, EBCDIC, Mac, OEM), right to left, list separator, and the culture whose formats
# it uses.
CULTURES = [
    (7, 127, "de", "German", "Deutsch", "DEU", "deu", "de", "", "Gregorianischer Kalender",
     (1252, 20273, 10000, 850), 0, ";", "de-DE"),
    (9, 127, "en", "English", "English", "ENU", "eng", "en", "", "Gregorian Calendar",
     (1252, 37, 10000, 437), 0, ",", "en-US"),
    (10, 127, "es", "Spanish", "español", "ESP", "spa", "es", "", "calendario gregoriano",
     (1252, 20284, 10000, 850), 0, ";", "es-ES"),
    (12, 127, "fr", "French", "français", "FRA", "fra", "fr", "", "calendrier grégorien",
     (1252, 20297, 10000, 850), 0, ";", "fr-FR"),
    (1031, 7, "de-DE", "German (Germany)", "Deutsch (Deutschland)", "DEU", "deu", "de", "DE",
     "Gregorianischer Kalender", (1252, 20273, 10000, 850), 0, ";", "de-DE"),
    (1033, 9, "en-US", "English (United States)", "English (United States)", "ENU", "eng", "en",
     "US", "Gregorian Calendar", (1252, 37, 10000, 437), 0, ",", "en-US"),
    (1036, 12, "fr-FR", "French (France)", "français (France)", "FRA", "fra", "fr", "FR",
     "calendrier grégorien", (1252, 20297, 10000, 850), 0, ";", "fr-FR"),
    (2057, 9, "en-GB", "English (United Kingdom)", "English (United Kingdom)", "ENG", "eng", "en",
     "GB", "Gregorian Calendar", (1252, 20285, 10000, 850), 0, ",", "en-GB"),
    (3082, 10, "es-ES", "Spanish (Spain)", "español (España)", "ESN", "spa", "es", "ES",
     "calendario gregoriano", (1252, 20284, 10000, 850), 0, ";", "es-ES"),
]


class Pool:
    def __init__(self):
        self.data = bytearray(b"\0")
        self.offsets = {"": 0}

    def add(self, s):
        if s not in self.offsets:
            self.offsets[s] = len(self.data)
            self.data += s.encode("utf-8") + b"\0"
            assert len(self.data) < 65536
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
    cultures = sorted(CULTURES, key=lambda c: c[0])
    regions = sorted(REGIONS, key=lambda r: r[1])
    region_index = {r[1]: i for i, r in enumerate(regions)}
    S = pool.add

    culture_rows, dt_rows, nf_rows = [], [], []
    for pos, (lcid, parent, name, english, native, win3, iso3, iso2, territory, calendar, pages,
              rtl, list_sep, formats) in enumerate(cultures):
        culture_rows.append("\t{%d, %d, 0x%04x, %d, %d, %d, %d, %d, %d, %d, %d, %s, %d, %d, 0, "
                            "{%d, %d, %d, %d, %d, '%s', {0, 0}}}, /* %s */" % (
                                lcid, parent, GREGORIAN, region_index[territory] if territory else -1,
                                S(name), S(english), S(native), S(win3), S(iso3), S(iso2),
                                S(territory), brace(padded([S(calendar)], 4)), pos, pos,
                                pages[0], pages[1], pages[2], pages[3], rtl, list_sep, name))
        d = DATETIME[formats]
        names = [S(d[k]) for k in ("long_date", "short_date", "long_time", "short_time",
                                   "year_month", "month_day", "am", "pm")]
        lists = [brace([S(x) for x in d[k]]) for k in ("days", "abbr_days", "shortest_days")]
        lists += [brace([S(x) for x in d[k] + [""]])
                  for k in ("months", "genitive", "abbr_months", "abbr_genitive")]
        pats = [brace(padded([S(x) for x in d[k]], n)) for k, n in
                (("short_dates", 14), ("long_dates", 8), ("short_times", 12), ("long_times", 9))]
        dt_rows.append("\t{%s, %s, %d, %d, %d, %d, %s}, /* %s */" % (
            ", ".join(map(str, names)), ", ".join(lists), d["week_rule"], d["first_day"],
            S(d["date_sep"]), S(d["time_sep"]), ", ".join(pats), name))
        n = NUMBER[formats]
        nf_rows.append("\t{%s, %s, %s}, /* %s */" % (
            ", ".join(str(S(x)) for x in n["separators"] + n["symbols"]),
            ", ".join(map(str, n["patterns"] + n["digits"])),
            ", ".join(brace(g) for g in n["groups"]), name))
    region_rows = ["\t{%d, %s}," % (r[0], ", ".join(str(S(s)) for s in r[1:])) for r in regions]
    culture_names = sorted(((c[2].lower().encode(), i) for i, c in enumerate(cultures)))
    region_names = sorted(((r[1].encode(), i) for i, r in enumerate(regions)))
    cn_rows = ["\t{%d, %d}, /* %s */" % (S(n.decode()), i, n.decode()) for n, i in culture_names]
    rn_rows = ["\t{%d, %d}, /* %s */" % (S(n.decode()), i, n.decode()) for n, i in region_names]

    text = """/*
 * culture-info-tables.cpp: generated by scripts/gen-culture-tables.py; do not edit.
 *
 * Layout (record types in culture-info.h; every string is a u16 offset into locale_strings, a pool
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
#include "metadata/culture-info.h"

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
    write_if_changed(os.path.join(here, "..", "metadata", "culture-info-tables.cpp"), text)


if __name__ == "__main__":
    main()
