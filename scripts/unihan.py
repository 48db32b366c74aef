"""The Mandarin readings of the Unicode Han database (Unihan_Readings.txt, which
Debian's unicode-data package ships), as the pinyin generators read them."""
import bz2

FIRST, LAST = 0x4E00, 0x9FA5  # the characters the pinyin functions read
DEFAULT_SOURCE = "/usr/share/unicode/Unihan_Readings.txt.bz2"


def load(source=DEFAULT_SOURCE):
    """The fields of each code point: {code: {field: value}}."""
    fields = {}
    with bz2.open(source, "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            code, field, value = line.rstrip("\n").split("\t", 2)
            fields.setdefault(int(code[2:], 16), {})[field] = value
    return fields


def reading(fields, code, accept):
    """accept() of the first reading of `code` it takes: the most customary
    Mandarin reading (kMandarin), else the first of kHanyuPinyin, kXHC1983 or
    kTGHZ2013; None when it takes none."""
    f = fields.get(code, {})
    for name in ("kMandarin", "kHanyuPinyin", "kXHC1983", "kTGHZ2013"):
        if name in f:
            value = f[name].split()[0]
            value = value.split(":")[-1].split(",")[0]
            taken = accept(value)
            if taken:
                return taken
    return None
