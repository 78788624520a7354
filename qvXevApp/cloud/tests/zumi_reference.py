#!/usr/bin/env python3
"""An independent reading of the bytes a ZUMI is the hash of.

zumi_reference.py FILE prints them in hex on one line. It reads the file's
own structures (the atom tree and sample tables of a movie, the marker
segments and EXIF of a photo) with nothing shared with the C++ code, so the
tests can hold the extractors against it. Only well-formed files are meant.
"""
import struct
import sys


def atoms(data, start, end):
    """(type, body start, atom end) of each atom between start and end."""
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
            header = 16
        elif size == 0:
            size = end - pos
        yield kind, pos + header, pos + size
        pos += size


def child(data, start, end, kind):
    for k, body, stop in atoms(data, start, end):
        if k == kind:
            return body, stop
    return None


def top_level_mdat(data):
    pos = 0
    first = True
    while pos + 16 <= len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if size == 1:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
        if size == 0:
            return 0
        if first and kind not in (b"ftyp", b"moov", b"free", b"wide", b"mdat"):
            return 0
        first = False
        if kind == b"mdat":
            return size
        pos += size
    return 0


class Track:
    def __init__(self, data, body, stop):
        mdia = child(data, body, stop, b"mdia")
        mdhd = child(data, *mdia, b"mdhd")[0]
        self.timescale, self.duration = struct.unpack(">II", data[mdhd + 12:mdhd + 20])
        hdlr = child(data, *mdia, b"hdlr")
        self.subtype = data[hdlr[0] + 8:hdlr[0] + 12]
        self.name = data[hdlr[0] + 24:hdlr[1]]
        stbl = child(data, *child(data, *mdia, b"minf"), b"stbl")
        stsz = child(data, *stbl, b"stsz")[0]
        common, count = struct.unpack(">II", data[stsz + 4:stsz + 12])
        self.sizes = [common] * count if common else list(
            struct.unpack(">%dI" % count, data[stsz + 12:stsz + 12 + 4 * count]))
        stco = child(data, *stbl, b"stco")
        if stco:
            n = struct.unpack(">I", data[stco[0] + 4:stco[0] + 8])[0]
            self.chunks = list(struct.unpack(">%dI" % n, data[stco[0] + 8:stco[0] + 8 + 4 * n]))
        else:
            co64 = child(data, *stbl, b"co64")[0]
            n = struct.unpack(">I", data[co64 + 4:co64 + 8])[0]
            self.chunks = list(struct.unpack(">%dQ" % n, data[co64 + 8:co64 + 8 + 8 * n]))
        stsc = child(data, *stbl, b"stsc")[0]
        n = struct.unpack(">I", data[stsc + 4:stsc + 8])[0]
        runs = [struct.unpack(">III", data[stsc + 8 + 12 * i:stsc + 20 + 12 * i]) for i in range(n)]
        # Samples per chunk, chunk by chunk.
        self.per_chunk = []
        for i, (first, per, _) in enumerate(runs):
            last = runs[i + 1][0] - 1 if i + 1 < len(runs) else len(self.chunks)
            self.per_chunk += [per] * (last - first + 1)
        # Where each sample lies.
        self.offsets = []
        sample = 0
        for chunk, per in zip(self.chunks, self.per_chunk):
            pos = chunk
            for _ in range(per):
                self.offsets.append(pos)
                pos += self.sizes[sample]
                sample += 1

    def chunk_bytes(self, c):
        first = sum(self.per_chunk[:c])
        return sum(self.sizes[first:first + self.per_chunk[c]])


def movie(data):
    moov = child(data, 0, len(data), b"moov")
    mvhd = child(data, *moov, b"mvhd")[0]
    creation = struct.unpack(">I", data[mvhd + 4:mvhd + 8])[0]
    tracks = [Track(data, b, s) for k, b, s in atoms(data, *moov) if k == b"trak"]
    muid = b""
    udta = child(data, *moov, b"udta")
    if udta:
        found = child(data, *udta, b"MUID")
        if found:
            muid = data[found[0]:found[1]]
    return creation, tracks, muid


def mp4(data):
    creation, tracks, muid = movie(data)
    video = next(t for t in tracks if t.subtype == b"vide")
    n = len(video.sizes)
    picked = [0] + ([300] if n > 300 else []) + [n - 1]
    sound = next((t for t in tracks if t.subtype == b"soun"), None)
    d = sound.duration if sound else 0
    sound_bytes = b""
    if d:
        for c, offset in enumerate(sound.chunks):
            size = sound.chunk_bytes(c)
            if size == 0 or len(sound_bytes) >= 1024:
                break
            sound_bytes += data[offset:offset + min(size, 1024 - len(sound_bytes))]
    head = struct.pack(">7IQ", creation, video.duration, video.timescale, video.sizes[0],
                       video.sizes[300] if n > 300 else 0, video.sizes[n - 1], d, top_level_mdat(data))
    prefixes = b"".join(data[video.offsets[i]:video.offsets[i] + min(video.sizes[i], 1024)] for i in picked)
    return head + prefixes + sound_bytes + muid


def session(data):
    creation, tracks, muid = movie(data)
    telemetry = next(t for t in tracks if t.subtype == b"meta" and b"Zelko MET" in t.name)
    n = len(telemetry.sizes)
    picked = list(range(min(n, 5))) + (list(range(n - 5, n)) if n > 9 else [])
    mdat = top_level_mdat(data)
    out = struct.pack(">4I", creation, n, mdat >> 32, mdat & 0xFFFFFFFF)
    for i in picked:
        out += data[telemetry.offsets[i]:telemetry.offsets[i] + telemetry.sizes[i]]
    return out + muid


def jpeg(data):
    pos = 2
    description = maker = b""
    from_maker = False
    while True:
        marker, length = struct.unpack(">HH", data[pos:pos + 4])
        if marker == 0xFFE1 and data[pos + 4:pos + 8] == b"Exif":
            tiff = data[pos + 10:pos + 2 + length]
            e = "<" if tiff[:2] == b"II" else ">"

            def entries(at):
                count = struct.unpack(e + "H", tiff[at:at + 2])[0]
                for i in range(count):
                    yield struct.unpack(e + "HHII", tiff[at + 2 + 12 * i:at + 14 + 12 * i])

            exif = None
            for tag, _, count, value in entries(struct.unpack(e + "I", tiff[4:8])[0]):
                if tag == 0x010E:
                    description = tiff[value:value + count]
                elif tag == 0x010F:
                    from_maker = tiff[value:value + 5].lower() == b"zelko"
                elif tag == 0x8769:
                    exif = value
            if exif is not None:
                for tag, _, count, value in entries(exif):
                    if tag == 0x927C:
                        maker = tiff[value:value + count]
        if marker == 0xFFDA:
            scan = pos + 2 + length
            break
        pos += 2 + length
    scan_length = len(data) - scan - 2
    if from_maker and len(maker) >= 2:
        maker = maker[:1] + b"\0" + maker[2:]
    return struct.pack(">I", scan_length) + description + maker + data[scan:scan + min(scan_length, 5120)]


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    ext = path.rsplit(".", 1)[-1].upper()
    if ext in ("MP4", "MOV", "LRV", "TRV"):
        out = mp4(data)
    elif ext == "SES":
        out = session(data)
    else:
        out = jpeg(data)
    print(out.hex())


main()
