"""Checks a binary point cloud with colours as written by the library's PLY export:
    check_textured_ply.py FILE.ply VERTICES
the vertex count, every coordinate finite, and colours taken from all over the texture (a cloud
whose texture coordinates all point at one pixel has one colour)."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from coloured_ply import read_points  # noqa: E402


def main():
    path, expected = sys.argv[1], int(sys.argv[2])
    points = read_points(path)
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
