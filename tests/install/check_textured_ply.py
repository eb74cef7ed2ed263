"""Checks a binary point cloud with colours as written by the library's PLY export:
    check_textured_ply.py FILE.ply VERTICES
the vertex count, every coordinate finite, and colours taken from all over the texture (a cloud
whose texture coordinates all point at one pixel has one colour)."""
import math
import struct
import sys


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii").splitlines()
    if header[1] != "format binary_little_endian 1.0":
        sys.exit(f"{path}: not a little-endian binary PLY")
    vertices = next(int(line.split()[2]) for line in header if line.startswith("element vertex "))
    properties = [line.split()[-1] for line in header if line.startswith("property ")]
    if properties != ["x", "y", "z", "red", "green", "blue"]:
        sys.exit(f"{path}: properties {properties}, not x y z red green blue")
    record = struct.Struct("<fffBBB")
    body = data[end:]
    if len(body) != vertices * record.size:
        sys.exit(f"{path}: {len(body)} bytes of vertices for {vertices}")
    return list(record.iter_unpack(body))


def main():
    path, expected = sys.argv[1], int(sys.argv[2])
    points = read(path)
    if len(points) != expected:
        sys.exit(f"{path}: {len(points)} vertices, {expected} expected")
    if not all(math.isfinite(c) for p in points for c in p[:3]):
        sys.exit(f"{path}: a vertex is not finite")
    colours = {p[3:] for p in points}
    # The scene's colour image is a gradient: a textured cloud shows thousands of its colours.
    if len(colours) < len(points) // 100:
        sys.exit(f"{path}: {len(colours)} distinct colours over {len(points)} vertices: not textured")
    print(f"{path}: {len(points)} finite vertices, {len(colours)} distinct colours")


main()
