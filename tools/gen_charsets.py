#!/usr/bin/env python3
"""Generates Core/text/CharsetTables.cpp: the code-page mapping lists and the
case-fold table of the character-set service.

Run from the repository root:  python3 tools/gen_charsets.py
The output is committed, so the build itself needs no python.

Code pages come from python's standard codecs; a byte a page leaves undefined
maps to the unit of the same value. The Macintosh pages carry the older cells
listed in MAC_CELLS. The case-fold table holds every simple lower-case mapping
of Unicode 3.1 within the BMP plus the variant-form folds in EXTRA_FOLDS; the
upper-case table holds the same pairs swapped, in the order Upper searches.
"""

import codecs
import sys
import unicodedata

PAGES = [
    ("CP_1250", "cp1250"), ("CP_1251", "cp1251"), ("CP_1252", "cp1252"),
    ("CP_1253", "cp1253"), ("CP_1254", "cp1254"), ("CP_1255", "cp1255"),
    ("CP_1256", "cp1256"), ("CP_1257", "cp1257"), ("CP_1258", "cp1258"),
    ("CP_437", "cp437"), ("CP_737", "cp737"), ("CP_775", "cp775"),
    ("CP_850", "cp850"), ("CP_852", "cp852"), ("CP_855", "cp855"),
    ("CP_857", "cp857"), ("CP_860", "cp860"), ("CP_861", "cp861"),
    ("CP_862", "cp862"), ("CP_863", "cp863"), ("CP_864", "cp864"),
    ("CP_865", "cp865"), ("CP_866", "cp866"), ("CP_869", "cp869"),
    ("CP_874", "cp874"),
    ("CP_037", "cp037"), ("CP_1026", "cp1026"), ("CP_500", "cp500"),
    ("CP_875", "cp875"),
    ("CP_10007", "mac_cyrillic"), ("CP_10006", "mac_greek"),
    ("CP_10079", "mac_iceland"), ("CP_10029", "mac_latin2"),
    ("CP_10000", "mac_roman"), ("CP_10081", "mac_turkish"),
]

# Bytes in which the Macintosh pages keep their older assignments.
MAC_CELLS = {
    "CP_10007": {0xA2: 0x00A2, 0xB6: 0x2202, 0xFF: 0x00A4},
    "CP_10006": {0x9C: 0x00AD, 0xAF: 0x0387, 0xFF: 0x00FF},
    "CP_10079": {0xBD: 0x2126, 0xDB: 0x00A4, 0xF0: 0x00F0},
    "CP_10000": {0xBD: 0x2126, 0xDB: 0x00A4, 0xF0: 0x00F0},
    "CP_10081": {0xBD: 0x2126, 0xF0: 0x00F0, 0xF5: 0x00F5},
}

# Folds of variant forms that have no lower-case mapping of their own.
EXTRA_FOLDS = {
    0x00B5: 0x03BC, 0x0131: 0x0069, 0x017F: 0x0073, 0x0345: 0x03B9,
    0x0390: 0x03B9, 0x03B0: 0x03C5, 0x03C2: 0x03C3, 0x03D0: 0x03B2,
    0x03D1: 0x03B8, 0x03D5: 0x03C6, 0x03D6: 0x03C0, 0x03F0: 0x03BA,
    0x03F1: 0x03C1, 0x03F2: 0x03C3, 0x03F5: 0x03B5, 0x1E9B: 0x1E61,
    0x1FBE: 0x03B9,
}

# Characters with a lower-case mapping that Unicode 3.2 added; python only
# carries the 3.2 database besides the current one.
ADDED_IN_3_2 = {0x0220, 0x03D8, 0x048A, 0x04C5, 0x04C9, 0x04CD,
                0x0500, 0x0502, 0x0504, 0x0506, 0x0508, 0x050A, 0x050C, 0x050E}


def page_table(name, codec):
    table = []
    for b in range(256):
        try:
            table.append(ord(bytes([b]).decode(codec)))
        except UnicodeDecodeError:
            table.append(b)
    for b, u in MAC_CELLS.get(name, {}).items():
        table[b] = u
    return table


def mapping_list(table):
    """Runs of bytes that differ from identity: 0xFFFF, first byte, units..."""
    out = []
    b = 0
    while b < 256:
        if table[b] == b:
            b += 1
            continue
        out += [0xFFFF, b]
        while b < 256 and table[b] != b:
            out.append(table[b])
            b += 1
    return out


def case_fold_rows():
    old = unicodedata.ucd_3_2_0
    rows = {}
    for cp in range(0x10000):
        if 0xD800 <= cp < 0xE000 or cp in ADDED_IN_3_2:
            continue
        c = chr(cp)
        if old.category(c) == "Cn":
            continue
        low = "i" if cp == 0x0130 else c.lower()  # the simple mapping of U+0130
        if len(low) != 1 or low == c or old.category(low) == "Cn":
            continue
        rows[cp] = ord(low)
    assert len(rows) == 697, len(rows)
    for cp, low in EXTRA_FOLDS.items():
        assert cp not in rows
        rows[cp] = low
    return sorted(rows.items())


def upper_rows(folds):
    """(lower, upper) pairs, stably sorted by the lower unit: among the pairs
    of one lower unit the fold table's order is kept."""
    return sorted(((low, up) for up, low in folds), key=lambda p: p[0])


# --- checks of the documented anchors -------------------------------------

def reverse_lookup(table, u, default):
    pairs = sorted((v, b) for b, v in enumerate(table))
    values = [p[0] for p in pairs]
    pos, step = 128, 64
    while True:
        if values[pos - 1] == u:
            return pairs[pos - 1][1]
        if step == 0:
            break
        pos += -step if u < values[pos - 1] else step
        step //= 2
    return pairs[255][1] if values[255] == u else default


def halving_search(keys, key):
    lo, hi, num = 0, len(keys) - 1, len(keys)
    while lo <= hi:
        half = num // 2
        if half:
            odd = num & 1
            mid = lo + (half if odd else half - 1)
            if keys[mid] == key:
                return mid
            if key < keys[mid]:
                hi, num = mid - 1, (half if odd else half - 1)
            else:
                lo, num = mid + 1, half
        else:
            if num and keys[lo] == key:
                return lo
            break
    return None


def check(tables, folds):
    t = dict(tables)
    assert reverse_lookup(t["CP_1252"], 0x20AC, 0x3F) == 0x80
    assert reverse_lookup(t["CP_1252"], 0x2122, 0x3F) == 0x99
    assert reverse_lookup(t["CP_1252"], 0x4E00, 0x3F) == 0x3F
    for page, unit, byte in [("CP_857", 0xE7, 0x87), ("CP_857", 0xF2, 0xF2), ("CP_857", 0xD5, 0xE5),
                             ("CP_864", 0xA6, 0xDB), ("CP_875", 0x1A, 0xFC),
                             ("CP_10079", 0xF0, 0xDD), ("CP_10081", 0xF5, 0xF5)]:
        got = reverse_lookup(t[page], unit, 0)
        assert got == byte, (page, hex(unit), hex(got))
    upper = upper_rows(folds)
    keys = [p[0] for p in upper]
    expect = {0xE5: 0xC5, 0x1C6: 0x1C4, 0x1C9: 0x1C7, 0x1CC: 0x1CA, 0x1F3: 0x1F1,
              0x3B2: 0x392, 0x3B5: 0x3F5, 0x3B8: 0x398, 0x3B9: 0x345, 0x3BA: 0x3F0,
              0x3BC: 0x39C, 0x3C0: 0x3D6, 0x3C1: 0x3A1, 0x3C3: 0x3A3, 0x3C5: 0x3A5,
              0x3C6: 0x3A6, 0x3C9: 0x3A9, 0x1E61: 0x1E9B}
    for low, up in expect.items():
        got = upper[halving_search(keys, low)][1]
        assert got == up, (hex(low), hex(got), hex(up))


# --- output ----------------------------------------------------------------

def c_array(values, per_line=12):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join("0x%04X" % v for v in values[i:i + per_line]) + ",")
    return "\n".join(lines)


def main():
    tables = [(name, page_table(name, codec)) for name, codec in PAGES]
    folds = case_fold_rows()
    check(tables, folds)
    assert len(folds) == 714

    out = ["// Generated by tools/gen_charsets.py; do not edit.",
           "#include \"Core/text/CharsetTables.h\"",
           "",
           "namespace qv {",
           "",
           "namespace {"]
    for name, table in tables:
        ident = "k" + name.replace("_", "")
        out.append("constexpr std::uint16_t %s[] = {\n%s\n    0};" % (ident, c_array(mapping_list(table))))
    out.append("}  // namespace")
    out.append("")
    out.append("const CodePageSource kCodePageSources[kCodePageSourceCount] = {")
    for name, _ in tables:
        out.append("    {u\"%s\", k%s}," % (name, name.replace("_", "")))
    out.append("};")
    out.append("")
    for ident, rows in (("kCaseFoldTable", folds), ("kUpperCaseTable", upper_rows(folds))):
        out.append("const CasePair %s[kCaseFoldCount] = {" % ident)
        for i in range(0, len(rows), 6):
            out.append("    " + " ".join("{0x%04X, 0x%04X}," % p for p in rows[i:i + 6]))
        out.append("};")
        out.append("")
    out.append("}  // namespace qv")
    sys.stdout.write("written Core/text/CharsetTables.cpp\n")
    with open("Core/text/CharsetTables.cpp", "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
