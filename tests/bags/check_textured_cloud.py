#!/usr/bin/python3
"""Plays a recording with the capture example into a textured point cloud and checks the cloud
takes its colours from all over the colour image, not from one place of it:

    check_textured_cloud.py PROGRAM BAG WORK

PROGRAM is ox2-capture; WORK a scratch directory. The capture writes the last colour frame as
Color-0.ppm and the cloud as cloud.ply (binary, x y z as float32, then red green blue).
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from coloured_ply import read_points  # noqa: E402


def ppm_colours(path):
    with open(path, "rb") as f:
        data = f.read()
    match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    if not match:
        sys.exit("FAIL %s is no binary PPM of bytes" % path)
    width, height = int(match.group(1)), int(match.group(2))
    pixels = data[match.end():match.end() + width * height * 3]
    return [pixels[i:i + 3] for i in range(0, len(pixels), 3)]


def main():
    program, bag, work = sys.argv[1:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cloud = os.path.join(work, "cloud.ply")
    run = subprocess.run([program, "--file", bag, "--output", work, "--pointcloud", cloud],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(run.stdout)
    if run.returncode != 0:
        sys.exit("FAIL %s exited with %d" % (program, run.returncode))
    points = [p[3:] for p in read_points(cloud)]
    in_cloud = len(set(points))
    in_image = len(set(ppm_colours(os.path.join(work, "Color-0.ppm"))))
    print("%d points of %d colours; the colour image has %d" % (len(points), in_cloud, in_image))
    # Texture coordinates that do not follow the points (no extrinsics, say) give one colour.
    if not points or in_cloud * 2 < in_image:
        sys.exit("FAIL the cloud shows %d of the image's %d colours" % (in_cloud, in_image))
    print("OK " + cloud)


if __name__ == "__main__":
    main()
