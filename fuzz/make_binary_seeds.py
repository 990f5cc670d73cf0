#!/usr/bin/env python3
"""Writes the binary seeds of corpus/toc, corpus/restable and corpus/drivefile.

The text seeds of the other corpora are kept as they are; these are made
here so that what each one holds can be read and changed. Run from any
folder: python3 fuzz/make_binary_seeds.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(corpus, name, data):
    folder = os.path.join(HERE, "corpus", corpus)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- table of contents, CD-Text and codes into the engine (fuzz_toc.cpp) ----

def flags(ext_format=0, standard=False, cdtext=False):
    return bytes([ext_format | (4 if standard else 0) | (8 if cdtext else 0)])


def answer(kind, data):
    return kind.encode() + struct.pack(">H", len(data)) + data


def standard_toc(tracks, leadout, first=None, last=None):
    """tracks: (number, control, lba); the lead-out gets number 0xAA."""
    body = b""
    for number, control, lba in tracks + [(0xAA, tracks[-1][1] if tracks else 0, leadout)]:
        body += bytes([0, 0x10 | control, number, 0]) + struct.pack(">I", lba & 0xFFFFFFFF)
    first = tracks[0][0] if first is None else first
    last = tracks[-1][0] if last is None else last
    return struct.pack(">H", len(body) + 2) + bytes([first, last]) + body


def msf(lba):
    lba += 150
    return lba // 4500, lba // 75 % 60, lba % 75


def bcd(v):
    return (v // 10) << 4 | v % 10


def full_descriptor(session, control, point, pm, ps, pf):
    return bytes([session, 0x10 | control, 0, point, 0, 0, 0, 0, pm, ps, pf])


def full_toc(descriptors, first_session=1, last_session=1):
    body = b"".join(descriptors)
    return struct.pack(">H", len(body) + 2) + bytes([first_session, last_session]) + body


def session_points(session, first, last, leadout, starts, encode=lambda v: v, control=0):
    d = [full_descriptor(session, control, 0xA0, encode(first), 0, 0),
         full_descriptor(session, control, 0xA1, encode(last), 0, 0),
         full_descriptor(session, control, 0xA2, *[encode(v) for v in msf(leadout)])]
    for n, lba in zip(range(first, last + 1), starts):
        d.append(full_descriptor(session, control, encode(n), *[encode(v) for v in msf(lba)]))
    return d


def crc16(data):
    c = 0
    for x in data:
        c ^= x << 8
        for _ in range(8):
            c = ((c << 1) ^ 0x1021) if c & 0x8000 else c << 1
            c &= 0xFFFF
    return (~c) & 0xFFFF


def pack(kind, track, seq, text, block=0, position=0, double=False, good_crc=True):
    p = bytes([kind, track, seq & 0xFF, (0x80 if double else 0) | block << 4 | position & 0x0F])
    p += text[:12].ljust(12, b"\0")
    c = crc16(p)
    if not good_crc:
        c ^= 0x5AA5
    return p + struct.pack(">H", c)


def cdtext(packs, length=None):
    body = b"".join(packs)
    return struct.pack(">H", len(body) + 2 if length is None else length) + b"\0\0" + body


def size_packs(code=0x00):
    return [pack(0x8F, 0, 0, bytes([code, 1, 3, 0]) + bytes(8)),
            pack(0x8F, 1, 0, bytes(12)), pack(0x8F, 2, 0, bytes(12))]


def sub_channel(fmt, valid, code):
    body = bytes([fmt, 0, 0, 0, 0x80 if valid else 0]) + code.ljust(15, b"\0")[:15]
    return bytes([0, 0x15]) + struct.pack(">H", len(body)) + body


def toc_seeds():
    three = [(1, 0, 0), (2, 0, 20000), (3, 4, 40000)]
    titles = [pack(0x80, 0, 0, b"Disc title\0O"), pack(0x80, 1, 1, b"ne\0Two\0Three", position=1),
              pack(0x80, 3, 2, b"\0" * 12), pack(0x81, 0, 3, b"Artist\0\t\0\t\0\t\0")]
    write("toc", "standard-with-cdtext-and-codes",
          flags(standard=True, cdtext=True) + answer("S", standard_toc(three, 60000)) +
          answer("T", cdtext(titles + size_packs())) +
          answer("C", sub_channel(2, True, b"0724384260521")) +
          answer("I", sub_channel(3, True, b"USABC9900001")) +
          answer("L", struct.pack(">II", 59999, 2048)))
    write("toc", "full-mmc-form",
          flags(0, cdtext=True) + answer("M", full_toc(session_points(1, 1, 3, 60000, [0, 20000, 40000]))) +
          answer("T", cdtext([pack(0x80, 0, 0, b"Caf\xe9 \xe0 la\0"), pack(0x87, 0, 1, b"\x00\x19Rock\0")] +
                             size_packs(0x00))))
    write("toc", "full-older-form-bcd",
          flags(2) + answer("O", full_toc(session_points(1, 1, 12, 250000, range(0, 240000, 20000), bcd))))
    write("toc", "full-two-sessions",
          flags(1) + answer("M", full_toc(session_points(1, 1, 2, 30000, [0, 15000]) +
                                          session_points(2, 3, 3, 60000, [41400], control=4), 1, 2)))
    # One answer whose full form repeats its points: 120 descriptors of 60
    # tracks, which must give 60 tracks in order, and no stored form.
    pts = session_points(1, 1, 60, 300000, range(0, 300000, 5000))
    write("toc", "full-repeated-points", flags(0) + answer("M", full_toc(pts + pts[3:])))
    # The same with a frame field beyond 74, which makes the form look BCD.
    pts = session_points(1, 1, 3, 60000, [0, 20000, 40000])
    bad = full_descriptor(1, 0, 2, 0, 2, 0x74)
    write("toc", "full-repeated-points-bcd-decision", flags(0) + answer("M", full_toc(pts + pts[3:] + [bad])))
    # A BCD decision from an answer that gives no track at all.
    write("toc", "full-form-decision-without-tracks",
          flags(0) + answer("M", full_toc([full_descriptor(1, 0, 0xA0, 1, 0, 0),
                                           full_descriptor(1, 0, 0xA1, 3, 0, 0),
                                           full_descriptor(1, 0, 0xA2, 0x99, 0x99, 0x99),
                                           full_descriptor(1, 0, 0x9A, 0, 2, 0),
                                           full_descriptor(1, 0, 0xB0, 0, 2, 0),
                                           full_descriptor(1, 0, 0xC0, 0, 2, 0)])))
    write("toc", "full-points-out-of-order",
          flags(1) + answer("M", full_toc(session_points(1, 1, 3, 60000, [0, 20000, 40000])[:3] +
                                          session_points(1, 1, 3, 60000, [0, 20000, 40000])[3:][::-1])))
    # Sector addresses where Start + 150 and Start + Length leave 32 bits.
    write("toc", "standard-addresses-near-int-max",
          flags(standard=True) + answer("S", standard_toc([(1, 0, 0x7FFFFF00)], 0x7FFFFFFF)))
    write("toc", "standard-lead-out-negative",
          flags(standard=True) + answer("S", standard_toc([(1, 0, 0x7FFFFF00), (2, 0, 0x7FFFFFF0)], 0x80000000)))
    write("toc", "standard-99-tracks-and-beyond",
          flags(standard=True) + answer("S", standard_toc([(n, 0, n * 300) for n in range(1, 100)], 40000, 1, 120)))
    write("toc", "full-msf-at-limits",
          flags(1) + answer("M", full_toc([full_descriptor(1, 0, 0xA0, 1, 0, 0), full_descriptor(1, 0, 0xA1, 2, 0, 0),
                                           full_descriptor(1, 0, 0xA2, 255, 255, 255),
                                           full_descriptor(1, 0, 1, 0, 0, 0), full_descriptor(1, 0, 2, 255, 59, 74)])))
    # CD-Text: more packs than one answer can count, damaged packs in a
    # name, double-byte packs and a name that runs through many packs.
    many = [pack(0x80, i % 100, i, b"Fuzz title\0\0") for i in range(3641)]
    write("toc", "cdtext-3641-packs",
          flags(standard=True, cdtext=True) + answer("S", standard_toc(three, 60000)) +
          answer("T", cdtext(many, length=0xFFFF)[:0xFFFF]))
    long_name = [pack(0x80, 1, i, b"abcdefghijkl", position=min(i, 15)) for i in range(30)]
    write("toc", "cdtext-damaged-and-long",
          flags(standard=True, cdtext=True) + answer("S", standard_toc(three, 60000)) +
          answer("T", cdtext([pack(0x80, 0, 0, b"Disc\0Tra", good_crc=True),
                              pack(0x80, 1, 1, b"ck one\0Track", position=3, good_crc=False),
                              pack(0x80, 2, 2, b" two\0\0\0\0\0\0\0\0", position=5),
                              pack(0x80, 0, 3, b"\x82\xa0\x82\xa2", double=True),
                              pack(0x81, 0, 4, b"other block", block=1)] + long_name + size_packs(0x01))))
    write("toc", "nothing-answers", flags(0, cdtext=True))


# ---- the resource table and image files (fuzz_restable.cpp) ----

def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def text(s):
    return u32(len(s)) + s


def record(kind, ident, payload):
    head = u16(kind) + (b"\x01" + text(ident) if isinstance(ident, bytes) else b"\x00" + u32(ident))
    return head + u32(len(payload)) + payload


def blob(records, fix=True):
    body = u32(len(records)) + b"".join(records)
    return b"KRES" + u16(1) + u16(0) + u32(len(body)) + u32(zlib.crc32(body)) + body


def menu_items(depth):
    if depth == 0:
        return u32(0)
    return u32(1) + text(b"&Item") + u32(depth) + u32(0x10) + menu_items(depth - 1)


def dialog():
    d = b"\x01" + u32(10) + u32(20) + u32(180) + u32(90) + u32(0x80C80080) + u32(0)
    d += text(b"Caption") + text(b"MS Sans Serif") + u32(8) + u32(400) + b"\x00" + b"\x00" + u32(100)
    d += text(b"") + u32(1)
    d += u32(1) + text(b"BUTTON") + text(b"OK") + u32(1) + u32(2) + u32(3) + u32(4) + u32(0x50010001) + u32(0) + u32(0)
    return d


def version():
    v = b"".join(u16(n) for n in (1, 5, 2, 0)) * 2 + u16(0x409) + u16(1252)
    return v + u32(2) + text(b"CompanyName") + text(b"Tovel") + text(b"ProductVersion") + text(b"1.5.2")


def bmp(width, height, bpp, pixels=None, colours=None, compression=0, header=40, masks=b""):
    palette = b""
    if bpp <= 8:
        n = (1 << bpp) if colours is None else colours
        palette = b"".join(bytes([i * 40 % 256, i * 80 % 256, i * 120 % 256, 0]) for i in range(n))
    stride = (abs(width) * bpp + 31) // 32 * 4
    pixels = bytes(range(256)) * (stride * abs(height) // 256 + 1) if pixels is None else pixels
    pixels = pixels[:stride * abs(height)]
    dib = u32(header) + u32(width) + u32(height) + u16(1) + u16(bpp) + u32(compression) + u32(len(pixels))
    dib += u32(2835) + u32(2835) + u32(0 if colours is None else colours) + u32(0)
    dib = dib.ljust(header, b"\0") + masks
    off = 14 + len(dib) + len(palette)
    return b"BM" + u32(off + len(pixels)) + u32(0) + u32(off) + dib + palette + pixels


def ico(images, kind=1):
    """images: (width, height, bpp, dib bytes)"""
    head = u16(0) + u16(kind) + u16(len(images))
    off = 6 + 16 * len(images)
    entries, data = b"", b""
    for w, h, bpp, dib in images:
        entries += bytes([w & 0xFF, h & 0xFF, 0, 0]) + u16(1) + u16(bpp) + u32(len(dib)) + u32(off + len(data))
        data += dib
    return head + entries + data


def icon_dib(w, h, bpp):
    table = 4 * (1 << bpp) if bpp <= 8 else 0
    xor = (w * bpp + 31) // 32 * 4 * h
    mask = (w + 31) // 32 * 4 * h
    return (u32(40) + u32(w) + u32(2 * h) + u16(1) + u16(bpp) + u32(0) + u32(xor + mask) + bytes(16) +
            bytes([0x55]) * table + bytes([0x77]) * xor + bytes([0xF0]) * mask)


def restable_seeds():
    good = blob([record(6, 1, text(b"One")), record(6, 2, text(b"f\xc3\xbcr")),
                 record(4, 100, menu_items(3)), record(5, b"SETTINGS", dialog()),
                 record(9, 1, u32(1) + u16(0x09) + u16(0x41) + u32(40001)),
                 record(241, 1, u32(16) + u32(15) + u32(3) + u32(1) + u32(0) + u32(2)),
                 record(2, 1, u32(2) + u32(1) + u32(0xFFC0C0C0) + u32(0xFF000000)),
                 record(16, 1, version())])
    write("restable", "table", b"\x00" + good)
    write("restable", "table-checksum-wrong", b"\x00" + good[:12] + u32(0) + good[16:])
    write("restable", "table-menu-too-deep", b"\x01" + blob([record(4, 1, menu_items(40))]))
    write("restable", "table-image-too-big", b"\x01" + blob([record(2, 1, u32(16384) + u32(16384))]))
    write("restable", "table-counts-beyond-data",
          b"\x01" + blob([record(9, 1, u32(0x7FFFFFFF)), record(5, 1, dialog()[:-100])]))
    write("restable", "table-duplicates-and-names",
          b"\x01" + blob([record(6, 1, text(b"a")), record(6, 1, text(b"b")), record(4, b"", u32(0)),
                          record(16, b"v", version()), record(16, b"V", version())]))
    write("restable", "table-unknown-type", b"\x01" + blob([record(7, 1, b"")]))
    write("restable", "bmp-1-bit", b"\x02" + bmp(9, 3, 1))
    write("restable", "bmp-4-bit-short-palette", b"\x02" + bmp(5, 2, 4, colours=3))
    write("restable", "bmp-8-bit-top-down", b"\x02" + bmp(4, -4, 8))
    write("restable", "bmp-24-bit", b"\x02" + bmp(3, 3, 24))
    write("restable", "bmp-32-bit-bitfields", b"\x02" + bmp(2, 2, 32, compression=3,
                                                        masks=u32(0xFF0000) + u32(0xFF00) + u32(0xFF)))
    write("restable", "bmp-32-bit-wide-masks", b"\x02" + bmp(2, 2, 32, compression=3,
                                                         masks=u32(0xFFFFFFFF) + u32(0xFFFF0000) + u32(0xFF)))
    # Bit masks announced by a 44-byte header that the file ends with.
    dib = (u32(44) + u32(1) + u32(1) + u16(1) + u16(32) + u32(3)).ljust(44, b"\0")
    write("restable", "bmp-bitfields-header-at-end", b"\x02" + b"BM" + u32(58) + u32(0) + u32(58) + dib)
    write("restable", "bmp-int-min-height", b"\x02" + bmp(2, -0x80000000, 24, pixels=b""))
    write("restable", "ico-two-images", b"\x03" + ico([(16, 16, 4, icon_dib(16, 16, 4)), (32, 32, 32, icon_dib(32, 32, 32))]))
    write("restable", "cur-one-image", b"\x03" + ico([(8, 8, 1, icon_dib(8, 8, 1))], kind=2))
    write("restable", "ico-image-beyond-file", b"\x03" + ico([(16, 16, 8, icon_dib(16, 16, 8))])[:200])
    write("restable", "ico-png-image", b"\x03" + ico([(0, 0, 32, b"\x89PNG\r\n\x1a\n" + bytes(40))]))


# ---- the drive-settings file (fuzz_drivefile.cpp) ----

def drive(ident=1, lun=0, adapter=0, kind=21, max_sectors=26, synch=3, mode=2, vendor=b"PLEXTOR", product=b"CD-ROM PX-40TS",
          tries=20, **more):
    r = struct.pack("<7i", ident, lun, adapter, kind, max_sectors, synch, mode)
    r += vendor[:9].ljust(9, b"\0") + product[:17].ljust(17, b"\0") + b"\0\0"
    fields = dict(Speed=0, PerformDATest=1, SpinUpMode=2, SpinUpTime=5, Reserved=0, UseC2ErrorInfo=0, SpinDown=0,
                  SwapChannels=0, UseParanoidMode=0, MaximumTries=tries, MinimumTries=5, CDTextMode=1,
                  ReadStandardTOC=0, ExtendedTOCFormat=0)
    fields.update(more)
    r += struct.pack("<14i", *fields.values())
    assert len(r) == 112
    return r


def drive_file(drives, count=None, memory=65536, targets=8):
    return (struct.pack("<34i", *([memory] * 34)) + struct.pack("<i", len(drives) if count is None else count) +
            b"".join(drives) + struct.pack("<34i", *([targets] * 34)))


def drivefile_seeds():
    write("drivefile", "two-drives", drive_file([drive(), drive(ident=3, lun=1, kind=5, max_sectors=27, synch=26)]))
    write("drivefile", "empty-list", drive_file([]))
    write("drivefile", "max-sektors-28", drive_file([drive(max_sectors=28)]))
    write("drivefile", "max-sektors-0-and-negative", drive_file([drive(max_sectors=0), drive(max_sectors=-5)]))
    write("drivefile", "synch-sektors-not-below-max", drive_file([drive(max_sectors=10, synch=10)]))
    write("drivefile", "synch-sektors-negative", drive_file([drive(synch=-1)]))
    write("drivefile", "maximum-tries-0", drive_file([drive(tries=0)]))
    write("drivefile", "type-beyond-table", drive_file([drive(kind=22)]))
    write("drivefile", "names-without-terminator", drive_file([drive(vendor=b"V" * 9, product=b"P" * 17)]))
    write("drivefile", "count-beyond-file", drive_file([drive()], count=0x7FFFFFFF))
    write("drivefile", "count-negative", drive_file([], count=-1))
    write("drivefile", "cut-short", drive_file([drive(), drive()])[:300])


toc_seeds()
restable_seeds()
drivefile_seeds()
