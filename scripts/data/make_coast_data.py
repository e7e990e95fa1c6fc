#!/usr/bin/python3
"""Builds the map's coastline payloads and country outlines as C++ sources.

Coastlines come from GSHHG (through GMT's `gmt coast`), country outlines from
Natural Earth's 1:110m admin-0 countries shipped with geopandas. See README.md
for the packages and the command line.

The payload text form: rings separated by ";" (the text ends with one), numbers
separated by ","; the first pair of a ring is its first point, absolute, every
further pair the difference to the point before, all in thousandths of a degree,
longitude first. Every ring is closed (its last point equals its first).
"""

import argparse
import collections
import math
import os
import subprocess
import sys
import tempfile

import geopandas
from shapely.geometry import LineString, Polygon

# The East-Asia window of the finer set: longitude 90..175, latitude -25..65.
WINDOW = (90.0, 175.0, -25.0, 65.0)
# Southern edge of the Antarctic ring: the map's Mercator limit, in thousandths.
POLAR_EDGE = -85.051

# Tuning of each set: GSHHG resolution, Douglas-Peucker tolerance in degrees and
# the smallest ring kept (km²). Chosen for a world payload of about 85,000
# points in about 2,400 rings, a finer East-Asia set of about 53,000 points and
# the largest East-Asian lakes.
WORLD = dict(resolution="i", tolerance=0.026, min_area=37.0)
DETAIL = dict(resolution="h", tolerance=0.015, min_area=28.0)
LAKES = dict(resolution="h", tolerance=0.005, count=29)
BORDER_TOLERANCE = 0.1

# Canals that cut GSHHG's landmasses in two; Natural Earth and every world map
# show Afro-Eurasia and the Americas as one landmass each, so they are joined
# across the canal's two ends (north end, south end).
CANALS = [
    ("Suez", (32.30, 31.27), (32.56, 29.93)),
    ("Panama", (-79.92, 9.37), (-79.55, 8.93)),
]

# The two Fiji rings of the outlines, kept as drawn by hand (the first lies on
# the date line and must not lose its corner points to simplification).
FIJI_RINGS = [
    [180.0, -16.067, 180.0, -16.555, 178.725, -17.012, 178.597, -16.639, 180.0, -16.067],
    [178.126, -17.505, 178.374, -17.34, 178.718, -17.628, 178.553, -18.151, 177.933, -18.288,
     177.381, -18.164, 177.285, -17.725, 177.671, -17.381, 178.126, -17.505],
]


def gmt_segments(resolution, levels):
    """Shoreline segments of GSHHG as `gmt coast -M` dumps them, bin by bin."""
    out = subprocess.run(
        ["gmt", "coast", "-Rd", f"-D{resolution}", "-W", "-M", f"-A0/{levels}"],
        check=True, capture_output=True, text=True, cwd=tempfile.gettempdir()).stdout  # GMT leaves gmt.history behind
    segs, cur = [], None
    for line in out.splitlines():
        if line.startswith(">"):
            if cur:
                segs.append(cur)
            cur = []
        elif line.strip():
            lon, lat = line.split()[:2]
            cur.append((float(lon), float(lat)))
    if cur:
        segs.append(cur)
    return segs


def _key(p):
    lon = -180.0 if abs(p[0] - 180.0) < 1e-6 else p[0]
    return (round(lon, 3), round(p[1], 3))


def assemble(segs):
    """Joins the per-bin pieces into whole rings (open point lists).

    A piece that leaves its bin continues in the neighbour's piece that starts
    at the same point; longitude 180 and -180 are the same meridian, and a ring
    that crosses it keeps both points, so it carries a jump of 360 degrees.
    """
    rings = [s[:-1] for s in segs if s[0] == s[-1]]
    opens = [s for s in segs if s[0] != s[-1]]
    starts = collections.defaultdict(list)
    for i, s in enumerate(opens):
        starts[_key(s[0])].append(i)
    used = [False] * len(opens)
    for i in range(len(opens)):
        if used[i]:
            continue
        used[i] = True
        chain = list(opens[i])
        first = _key(chain[0])
        while _key(chain[-1]) != first:
            cand = [j for j in starts.get(_key(chain[-1]), []) if not used[j]]
            if not cand:
                sys.exit(f"coast pieces do not join at {chain[-1]}")
            used[cand[0]] = True
            nxt = opens[cand[0]]
            chain.extend(nxt if abs(nxt[0][0] - chain[-1][0]) > 180 else nxt[1:])
        if chain[-1] == chain[0]:
            chain.pop()
        rings.append(chain)
    return rings


def jumps(ring):
    """Indices i where the closed ring jumps across the date line after point i."""
    n = len(ring)
    return [i for i in range(n) if abs(ring[(i + 1) % n][0] - ring[i][0]) > 180]


def unwrapped(ring):
    out, shift = [ring[0]], 0.0
    for a, b in zip(ring, ring[1:]):
        d = b[0] - a[0]
        if d > 180:
            shift -= 360
        elif d < -180:
            shift += 360
        out.append((b[0] + shift, b[1]))
    return out


def signed_area(ring):
    pts = unwrapped(ring)
    s = 0.0
    for (x0, y0), (x1, y1) in zip(pts, pts[1:] + pts[:1]):
        s += x0 * y1 - x1 * y0
    return s / 2


def area_km2(ring):
    pts = unwrapped(ring)
    lat = sum(p[1] for p in pts) / len(pts)
    return abs(signed_area(ring)) * 111.32 ** 2 * math.cos(math.radians(lat))


def clockwise(ring):
    """Land rings run clockwise in (longitude, latitude), like the Antarctic edge
    that runs west along the bottom of the map; with the non-zero fill rule any
    overlap of two land rings stays land."""
    return ring if signed_area(ring) < 0 else ring[::-1]


def nearest(ring, p):
    return min(range(len(ring)), key=lambda i: (ring[i][0] - p[0]) ** 2 + (ring[i][1] - p[1]) ** 2)


def join_across(rings, north, south):
    """Joins the two rings that meet at a canal into one, bridging both ends."""
    def dist(r, p):
        q = r[nearest(r, p)]
        return math.hypot(q[0] - p[0], q[1] - p[1])
    near = sorted(range(len(rings)), key=lambda i: dist(rings[i], north) + dist(rings[i], south))[:2]
    a, b = rings[near[0]], rings[near[1]]
    if jumps(b) and not jumps(a):
        a, b = b, a  # keep the ring that crosses the date line as the host
    an, as_ = nearest(a, north), nearest(a, south)
    bn, bs = nearest(b, north), nearest(b, south)

    def short_arc_forward(r, i, j):
        return (j - i) % len(r) < (i - j) % len(r)

    # Walk a the long way round from its south end to its north end, cross to b,
    # walk b the long way from its north end to its south end, cross back.
    def long_walk(r, start, end):
        n = len(r)
        step = -1 if short_arc_forward(r, start, end) else 1
        out, i = [r[start]], start
        while i != end:
            i = (i + step) % n
            out.append(r[i])
        return out

    joined = long_walk(a, as_, an) + long_walk(b, bn, bs)
    rest = [r for k, r in enumerate(rings) if k not in near]
    return rest + [clockwise(joined)]


def close_antarctica(rings):
    """Turns the Antarctic coast (one jump at the date line) into a ring closed
    along the map's bottom edge: east along the coast from -180 to 180, down to
    the edge, west along it in one step, up to the start."""
    out = []
    for r in rings:
        js = jumps(r)
        if len(js) == 1 and min(p[1] for p in r) < -60:
            i = js[0]
            coast = r[i + 1:] + r[:i + 1]  # from one side of the date line to the other
            if coast[0][0] > 0:
                coast = coast[::-1]
            coast = [p for p in coast if p[1] > POLAR_EDGE]
            r = coast + [(180.0, POLAR_EDGE), (-180.0, POLAR_EDGE)]
        out.append(r)
    return out


def start_after_jump(ring):
    """A ring that crosses the date line starts just after a crossing, so every
    piece the map draws between two crossings begins and ends on the date line."""
    js = jumps(ring)
    if not js:
        return ring
    i = (js[-1] + 1) % len(ring)
    return ring[i:] + ring[:i]


def simplify(ring, tolerance):
    """Douglas-Peucker on the runs between fixed points (date-line points and
    the ends of every date-line jump), so crossings and the polar edge survive."""
    n = len(ring)
    closed = ring + [ring[0]]
    fixed = {0, n}
    for i in range(n + 1):
        p, q = closed[i], closed[(i + 1) % (n + 1)]
        if abs(abs(p[0]) - 180) < 1e-9 or abs(q[0] - p[0]) > 180:
            fixed.add(i)
            fixed.add(min(i + 1, n))
    fixed = sorted(fixed)
    out = []
    for a, b in zip(fixed, fixed[1:]):
        run = closed[a:b + 1]
        if len(run) > 2 and not any(abs(run[k + 1][0] - run[k][0]) > 180 for k in range(len(run) - 1)):
            run = list(LineString(run).simplify(tolerance, preserve_topology=False).coords)
        out.extend(run[:-1])
    return out


def quantise(ring):
    """Thousandths of a degree, no repeated points, closed."""
    q = []
    for lon, lat in ring:
        p = (round(lon * 1000), round(lat * 1000))
        if not q or q[-1] != p:
            q.append(p)
    while len(q) > 1 and q[-1] == q[0]:
        q.pop()
    return q + [q[0]] if q else q


def encode(rings):
    parts = []
    for q in rings:
        nums = [q[0][0], q[0][1]]
        for (x0, y0), (x1, y1) in zip(q, q[1:]):
            nums += [x1 - x0, y1 - y0]
        text = ",".join(str(v) for v in nums)
        assert len(text) > 16 and len(q) >= 4, text
        parts.append(text + ";")
    return "".join(parts)


def box(ring):
    lons = [p[0] for p in ring]
    lats = [p[1] for p in ring]
    return min(lons), max(lons), min(lats), max(lats)


def meets_window(ring):
    x0, x1, y0, y1 = box(ring)
    return x1 >= WINDOW[0] and x0 <= WINDOW[1] and y1 >= WINDOW[2] and y0 <= WINDOW[3]


def inside_window(ring):
    x0, x1, y0, y1 = box(ring)
    return x0 >= WINDOW[0] and x1 <= WINDOW[1] and y0 >= WINDOW[2] and y1 <= WINDOW[3]


def land_rings(resolution):
    rings = assemble(gmt_segments(resolution, "1/1"))
    rings = [clockwise(r) for r in rings if len(r) >= 3]
    for _, north, south in CANALS:
        rings = join_across(rings, north, south)
    rings = close_antarctica(rings)
    return [start_after_jump(clockwise(r)) for r in rings]


def finish(rings, tolerance, min_area, keep=lambda r: True):
    kept = [r for r in rings if keep(r) and area_km2(r) >= min_area]
    kept.sort(key=area_km2, reverse=True)
    out = []
    for r in kept:
        q = quantise(simplify(r, tolerance))
        if len(q) >= 4 and len(set(q)) >= 3:
            out.append(q)
    return out


def border_rings():
    world = geopandas.read_file(geopandas.datasets.get_path("naturalearth_lowres"))
    rings = []
    for geom in world.geometry:
        polys = [geom] if geom.geom_type == "Polygon" else list(geom.geoms)
        for poly in polys:
            rings.append(list(poly.exterior.coords)[:-1])
    out = []
    for r in rings:
        q = quantise(simplify(r, BORDER_TOLERANCE))
        if len(q) < 4 or len(set(q)) < 3:
            # A small island keeps every point rather than vanish; a sliver that
            # rounds to one point stays as it is, so every outline keeps its rings.
            q = quantise(r)
            if len(q) < 4:
                q = [(round(lon * 1000), round(lat * 1000)) for lon, lat in r + r[:1]]
        out.append(q)
    # The first rows are Fiji's; its two rings stay as drawn by hand.
    fiji = [[(round(r[i] * 1000), round(r[i + 1] * 1000)) for i in range(0, len(r), 2)] for r in FIJI_RINGS]
    return fiji + out[2:]


def stats(name, rings, payload=None):
    pts = sum(len(r) for r in rings)
    x0 = min(p[0] for r in rings for p in r) / 1000
    x1 = max(p[0] for r in rings for p in r) / 1000
    y0 = min(p[1] for r in rings for p in r) / 1000
    y1 = max(p[1] for r in rings for p in r) / 1000
    size = f"{len(payload)} chars, " if payload is not None else ""
    print(f"{name}: {size}{len(rings)} rings, {pts} points, largest {max(len(r) for r in rings)}, "
          f"lon {x0}..{x1}, lat {y0}..{y1}")


def cxx_string(name, payload, width=110):
    lines, cur = [], ""
    for ring in payload.split(";")[:-1]:
        piece = ring + ";"
        while piece:
            room = width - len(cur)
            cur += piece[:room]
            piece = piece[room:]
            if len(cur) >= width:
                lines.append(cur)
                cur = ""
    if cur:
        lines.append(cur)
    body = "\n".join(f'    "{line}"' for line in lines)
    return f"extern const std::string_view {name} =\n{body};\n"


HEADER = """// Generated by scripts/data/{script}; do not edit by hand.
// Source data and licences: assets/LICENSES.md.
"""


def write_payloads(path, world, detail, lakes):
    with open(path, "w", encoding="ascii") as f:
        f.write(HEADER.format(script=os.path.basename(__file__)))
        f.write('#include "app/shared/meridian/map/coast_payloads.h"\n\n')
        f.write("namespace selvane::app::meridian {\n\n")
        f.write(cxx_string("kCoastWorldPayload", world) + "\n")
        f.write(cxx_string("kCoastDetailPayload", detail) + "\n")
        f.write(cxx_string("kLakeDetailPayload", lakes) + "\n")
        f.write("}  // namespace selvane::app::meridian\n")


def write_borders(path, rings):
    def num(v):
        s = f"{v / 1000:.3f}".rstrip("0")
        return s + "0" if s.endswith(".") else s

    with open(path, "w", encoding="ascii") as f:
        f.write(HEADER.format(script=os.path.basename(__file__)))
        f.write('#include "app/shared/meridian/map/border_rings.h"\n\n')
        f.write("namespace selvane::app::meridian {\nnamespace {\n\n")
        f.write("// (longitude, latitude) pairs of every ring, one ring after another.\n")
        f.write("constexpr double kBorderPoints[] = {\n")
        for r in rings:
            nums = [num(v) for p in r for v in p]
            line = "   "
            for s in nums:
                if len(line) + len(s) + 2 > 110:
                    f.write(line.rstrip() + "\n")
                    line = "   "
                line += " " + s + ","
            f.write(line + "\n")
        f.write("};\n\n")
        f.write("// Start (in doubles) and length (in doubles) of each ring.\n")
        f.write("constexpr BorderRingSpan kBorderRingSpans[] = {\n")
        start, line = 0, "   "
        for r in rings:
            s = f"{{{start}, {len(r) * 2}}},"
            if len(line) + len(s) + 1 > 110:
                f.write(line.rstrip() + "\n")
                line = "   "
            line += " " + s
            start += len(r) * 2
        f.write(line + "\n};\n\n")
        f.write("}  // namespace\n\n")
        f.write(f"static_assert(std::size(kBorderRingSpans) == kBorderRingCount);\n\n")
        f.write("std::span<const double> borderRingPoints(std::size_t index) {\n")
        f.write("  const BorderRingSpan& ring = kBorderRingSpans[index];\n")
        f.write("  return {kBorderPoints + ring.start, ring.length};\n}\n\n")
        f.write("}  // namespace selvane::app::meridian\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--out", default=os.path.join(here, "..", "..", "app", "shared", "meridian", "map"))
    args = parser.parse_args()

    world_land = land_rings(WORLD["resolution"])
    world = finish(world_land, WORLD["tolerance"], WORLD["min_area"])
    detail_land = world_land if DETAIL["resolution"] == WORLD["resolution"] else land_rings(DETAIL["resolution"])
    detail = finish(detail_land, DETAIL["tolerance"], DETAIL["min_area"], keep=meets_window)
    lake_rings = [clockwise(r) for r in assemble(gmt_segments(LAKES["resolution"], "2/2+l"))]
    lake_rings = sorted((r for r in lake_rings if inside_window(r)), key=area_km2, reverse=True)
    lakes = finish(lake_rings[:LAKES["count"]], LAKES["tolerance"], 0.0)
    borders = border_rings()

    payloads = [encode(world), encode(detail), encode(lakes)]
    stats("world", world, payloads[0])
    stats("detail", detail, payloads[1])
    stats("lakes", lakes, payloads[2])
    stats("borders", borders)
    write_payloads(os.path.join(args.out, "coast_payloads.cpp"), *payloads)
    write_borders(os.path.join(args.out, "border_rings.cpp"), borders)


if __name__ == "__main__":
    main()
