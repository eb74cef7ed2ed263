"""Reads a binary point cloud with colours as the library's PLY export writes it: little-endian,
x y z as float32, then red green blue as bytes. Refuses any other layout with a message."""
import struct
import sys


def read_points(path):
    """The vertices of PATH as (x, y, z, red, green, blue) tuples."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii").splitlines()
    if header[1] != "format binary_little_endian 1.0":
        sys.exit(f"FAIL {path}: not a little-endian binary PLY")
    vertices = next(int(line.split()[2]) for line in header if line.startswith("element vertex "))
    properties = [line.split()[-1] for line in header if line.startswith("property ")]
    if properties != ["x", "y", "z", "red", "green", "blue"]:
        sys.exit(f"FAIL {path}: properties {properties}, not x y z red green blue")
    record = struct.Struct("<fffBBB")
    body = data[end:]
    if len(body) != vertices * record.size:
        sys.exit(f"FAIL {path}: {len(body)} bytes of vertices for {vertices}")
    return list(record.iter_unpack(body))
