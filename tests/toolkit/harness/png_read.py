#!/usr/bin/python3
"""Reads a PNG file the way any reader would, with Python's own zlib, for the PNG tests.

usage: png_read.py FILE.png PIXELS.rgb

Checks the signature and every chunk's CRC, inflates the IDAT data with zlib (which checks the
stored blocks' NLEN and the Adler-32), undoes the row filters and writes the pixels as RGB bytes,
rows top to bottom, to PIXELS.rgb. Prints the file's layout on standard output:

    chunks IHDR IDAT IEND
    ihdr WIDTH HEIGHT BIT_DEPTH COLOUR_TYPE COMPRESSION FILTER INTERLACE
    blocks LEN LEN ...          (the stored deflate blocks, in order)

or one line "error: REASON" and exit status 1 when the file is not a valid 8-bit RGB PNG.
"""
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Invalid(Exception):
    pass


def chunks(data):
    if data[:8] != SIGNATURE:
        raise Invalid("no PNG signature")
    at = 8
    while at < len(data):
        if at + 12 > len(data):
            raise Invalid("file ends inside a chunk")
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if len(body) != length or at + 12 + length > len(data):
            raise Invalid("chunk %r longer than the file" % kind)
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise Invalid("bad CRC in %s" % kind.decode("latin-1"))
        yield kind.decode("latin-1"), body
        at += 12 + length


# Only the layout: the bytes themselves are zlib's to check.
def stored_blocks(stream):
    lengths = []
    at = 2
    while True:
        if at + 5 > len(stream):
            raise Invalid("stream ends inside a block header")
        head = stream[at]
        if head >> 1 & 3 != 0:
            raise Invalid("block %d is not a stored block" % len(lengths))
        length, nlen = struct.unpack("<HH", stream[at + 1:at + 5])
        if length ^ 0xFFFF != nlen:
            raise Invalid("NLEN of block %d is not the complement of LEN" % len(lengths))
        lengths.append(length)
        at += 5 + length
        if head & 1:
            break
    if at + 4 != len(stream):
        raise Invalid("%d bytes after the last block, not the 4 of the Adler-32"
                      % (len(stream) - at))
    return lengths


def read(data):
    seen = []
    header = None
    stream = b""
    for kind, body in chunks(data):
        seen.append(kind)
        if kind == "IHDR":
            if len(body) != 13:
                raise Invalid("IHDR of %d bytes" % len(body))
            header = struct.unpack(">IIBBBBB", body)
        elif kind == "IDAT":
            stream += body
    if not seen or seen[0] != "IHDR" or seen[-1] != "IEND":
        raise Invalid("chunks in the wrong order: %s" % " ".join(seen))
    width, height, depth, colour, compression, method, interlace = header
    if (depth, colour, compression, method, interlace) != (8, 2, 0, 0, 0):
        raise Invalid("not 8-bit RGB without interlace: %r" % (header,))
    try:
        rows = zlib.decompress(stream)
    except zlib.error as e:
        raise Invalid("zlib: %s" % e)
    row_bytes = 3 * width
    if len(rows) != height * (1 + row_bytes):
        raise Invalid("%d bytes of image data for %d x %d" % (len(rows), width, height))
    pixels = bytearray()
    for y in range(height):
        at = y * (1 + row_bytes)
        if rows[at] != 0:
            raise Invalid("row %d has filter type %d" % (y, rows[at]))
        pixels += rows[at + 1:at + 1 + row_bytes]
    return seen, header, stored_blocks(stream), pixels


def main():
    if len(sys.argv) != 3:
        print("usage: png_read.py FILE.png PIXELS.rgb", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        seen, header, blocks, pixels = read(data)
    except Invalid as e:
        print("error: %s" % e)
        return 1
    with open(sys.argv[2], "wb") as f:
        f.write(pixels)
    print("chunks " + " ".join(seen))
    print("ihdr " + " ".join(str(v) for v in header))
    print("blocks " + " ".join(str(n) for n in blocks))
    return 0


if __name__ == "__main__":
    sys.exit(main())
