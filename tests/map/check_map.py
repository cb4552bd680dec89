#!/usr/bin/env python3
"""Checks an address-space map (VELLUM_MAP's SVG) against expectations:

    expect ADDRESS KIND [NAME]       the cell at ADDRESS has KIND's colour (and NAME in its title)
    expect-largest BASE SIZE         the largest free range outlined over its whole cells
    expect-image NAME BASE [BYTES]   NAME in the image table, from BASE (- for anywhere; mapping BYTES)
    expect-classes K:N ... mapped:N  the size-class bars, all of them (none listed: no bars)
    expect-class-at-least K N        the bar of class K (or mapped) counts at least N blocks
    expect-verdict TEXT              the verdict line
    expect-verdict-contains TEXT     TEXT within the verdict line
    expect-partial                   the note that the heap was walked in part (absent: no note)

Other lines are left to whoever drew the map (the fixture program reads its
own). With --render PNG the page is also drawn by headless chromium and the
pixels at the expected cells and on the outline must have those colours.

    check_map.py EXPECTATIONS MAP.svg [--render OUT.png]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
CELL_SHIFT, COLUMNS = 20, 64
# The start of each kind's legend label.
LABELS = {
    "free": "free",
    "unreachable": "out of the process's reach",
    "other_reserved": "reserved by others",
    "other_committed": "committed by others",
    "thread_stack": "thread stacks",
    "image": "images",
    "heap_mapping": "heap: large blocks' mappings",
    "heap_free": "heap: free",
    "heap_in_use": "heap: blocks in use",
}
PIXEL_TOLERANCE = 10

failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, file=sys.stderr)


def read_expectations(path):
    cells, images, largest, classes, verdict, least, partial = [], [], None, None, None, {}, False
    with open(path, encoding="utf-8") as f:
        for line in f:
            word, _, rest = line.strip().partition(" ")
            fields = rest.split()
            if word == "expect":
                name = rest.split(None, 2)[2] if len(fields) > 2 else None
                cells.append((int(fields[0], 16), fields[1], name))
            elif word == "expect-largest":
                largest = (int(fields[0], 16), int(fields[1], 16))
            elif word == "expect-image":
                image_name, rest_fields = fields[0], fields[1:]
                images.append((image_name, None if rest_fields[0] == "-" else int(rest_fields[0], 16),
                               int(rest_fields[1]) if len(rest_fields) > 1 else None))
            elif word == "expect-classes":
                classes = dict(f.split(":") for f in fields)
            elif word == "expect-partial":
                partial = True
            elif word == "expect-class-at-least":
                least[fields[0]] = int(fields[1])
            elif word == "expect-verdict":
                verdict = (rest, True)
            elif word == "expect-verdict-contains":
                verdict = (rest, False)
    return cells, images, largest, classes, verdict, least, partial


def text_of(element):
    return "".join(element.itertext())


class picture:
    def __init__(self, path):
        self.root = ET.parse(path).getroot()
        self.width, self.height = int(self.root.get("width")), int(self.root.get("height"))
        self.cells = {}
        for rect in self.root.find(f".//{SVG}g[@id='cells']"):
            title = rect.find(f"{SVG}title").text
            self.cells[int(title.split("-")[0], 16) >> CELL_SHIFT] = rect
        if len(self.cells) != 1 << (32 - CELL_SHIFT):
            fail(f"{len(self.cells)} cells in the grid")
        self.origin = (int(self.cells[0].get("x")), int(self.cells[0].get("y")))
        self.pitch = int(self.cells[1].get("x")) - self.origin[0]
        self.fills = {}
        legend = list(self.root.find(f".//{SVG}g[@id='legend']"))
        for swatch, label in zip(legend[0::3], legend[1::3]):
            self.fills[label.text] = swatch.get("fill")

    def fill_of(self, kind):
        for label, fill in self.fills.items():
            if label.startswith(LABELS[kind]):
                return fill
        fail(f"no legend line for {kind}")
        return None

    def cell_centre(self, cell):
        rect = self.cells[cell]
        return (int(rect.get("x")) + int(rect.get("width")) // 2, int(rect.get("y")) + int(rect.get("height")) // 2)

    def corner(self, column, row):
        return (self.origin[0] + column * self.pitch, self.origin[1] + row * self.pitch)


def check_cells(pic, cells):
    for address, kind, name in cells:
        rect = pic.cells[address >> CELL_SHIFT]
        title = rect.find(f"{SVG}title").text
        if rect.get("fill") != pic.fill_of(kind):
            fail(f"cell {address:#010x}: fill {rect.get('fill')}, expected {kind} ({pic.fill_of(kind)}): {title}")
        if name is not None and name not in title:
            fail(f"cell {address:#010x}: {name!r} not in its title {title!r}")
    distinct = set(pic.fills.values())
    if len(distinct) != len(pic.fills):
        fail(f"two kinds share a colour in the legend: {pic.fills}")


# The outline of whole cells first..last in reading order, as corners.
def expected_outline(pic, base, size):
    first = (base + (1 << CELL_SHIFT) - 1) >> CELL_SHIFT
    last = ((base + size) >> CELL_SHIFT) - 1
    r0, k0, r1, k1 = first // COLUMNS, first % COLUMNS, last // COLUMNS, last % COLUMNS
    if r0 == r1:
        return [[(k0, r0), (k1 + 1, r0), (k1 + 1, r0 + 1), (k0, r0 + 1)]]
    if r1 == r0 + 1 and k1 + 1 <= k0:
        return [[(k0, r0), (COLUMNS, r0), (COLUMNS, r0 + 1), (k0, r0 + 1)],
                [(0, r1), (k1 + 1, r1), (k1 + 1, r1 + 1), (0, r1 + 1)]]
    return [[(k0, r0), (COLUMNS, r0), (COLUMNS, r1), (k1 + 1, r1), (k1 + 1, r1 + 1), (0, r1 + 1), (0, r0 + 1),
             (k0, r0 + 1)]]


def check_largest(pic, largest):
    group = pic.root.find(f".//{SVG}g[@id='largest-free']")
    if group is None:
        fail("no largest free range outlined")
        return None
    drawn = [[tuple(int(v) for v in p.split(",")) for p in poly.get("points").split()] for poly in group]
    wanted = [[pic.corner(c, r) for c, r in poly] for poly in expected_outline(pic, *largest)]
    if drawn != wanted:
        fail(f"largest free range outlined at {drawn}, expected {wanted}")
    summary = text_of(pic.root.find(f".//{SVG}text[@id='summary']"))
    if f"the largest free range holds {size_words(largest[1])} ({largest[0]:#010X}".replace("0X", "0x") not in summary:
        fail(f"the summary does not give the largest free range: {summary!r}")
    mib = largest[1] / (1 << 20)
    label = [text_of(t) for t in pic.root.iter(f"{SVG}text") if text_of(t).startswith("largest free range: ")]
    # Only an outline of two rows and more, 24 cells wide, has room for its label.
    if largest[1] < 4 * COLUMNS << CELL_SHIFT and not label:
        return drawn
    if not label or not (label[0].endswith(" MiB") and abs(float(label[0].split()[3]) - mib) < 0.06 or
                         label[0].endswith(" GiB") and abs(float(label[0].split()[3]) * 1024 - mib) < 6):
        fail(f"largest free range written as {label}, expected {mib:.1f} MiB")
    return drawn


def check_images(pic, images):
    rows = {}
    for row in pic.root.find(f".//{SVG}g[@id='images']"):
        texts = [text_of(t) for t in row.iter(f"{SVG}text")]
        if len(texts) == 3:
            rows[texts[2]] = (int(texts[0], 16), texts[1])
    for name, base, size in images:
        if name not in rows:
            fail(f"image {name!r} not in the table: {sorted(rows)}")
            continue
        if base is not None and rows[name][0] != base:
            fail(f"image {name!r} listed from {rows[name][0]:#010x}, expected {base:#010x}")
        if size is not None and rows[name][1] != size_words(size):
            fail(f"image {name!r} listed with {rows[name][1]}, expected {size_words(size)}")


def size_words(n):
    if n >= 1 << 30:
        return f"{n / (1 << 30):.2f} GiB"
    if n >= 1 << 20:
        return f"{n / (1 << 20):.1f} MiB"
    if n >= 1 << 10:
        return f"{round(n / 1024)} KiB"
    return f"{n} bytes"


def drawn_classes(pic):
    group = pic.root.find(f".//{SVG}g[@id='size-classes']")
    drawn = {}
    if group is not None:
        items = list(group)
        for label, _bar, count in zip(items[0::3], items[1::3], items[2::3]):
            if label.text == "mapped":
                drawn["mapped"] = count.text
                continue
            value, unit = label.text.split()
            low = int(value) << {"B": 0, "KiB": 10, "MiB": 20, "GiB": 30}[unit]
            drawn[str(low.bit_length() - 1)] = count.text
    return drawn


def check_classes(pic, classes, least):
    drawn = drawn_classes(pic)
    if classes is not None and drawn != classes:
        fail(f"size classes drawn {drawn}, expected {classes}")
    for key, blocks in least.items():
        if int(drawn.get(key, 0)) < blocks:
            fail(f"size class {key}: {drawn.get(key, 0)} blocks drawn, expected at least {blocks}")


def render(svg, png):
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        fail("chromium is not installed (tools/setup.sh installs it): the picture cannot be checked")
        return None
    from PIL import Image
    width, height = picture_size(svg)
    command = [chromium, "--headless=new", "--disable-gpu", "--hide-scrollbars", "--force-device-scale-factor=1",
               f"--window-size={width},{height}", f"--screenshot={png}", "file://" + os.path.abspath(svg)]
    # Chromium's sandbox refuses to start as root.
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    if os.path.exists(png):
        os.remove(png)
    # A profile of its own, so that tests running side by side do not share one.
    with tempfile.TemporaryDirectory(prefix="map-chromium-") as profile:
        command.insert(1, f"--user-data-dir={profile}")
        done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if done.returncode != 0 or not os.path.exists(png):
        fail(f"chromium exit {done.returncode}: {done.stderr[-2000:]}")
        return None
    return Image.open(png).convert("RGB")


def picture_size(svg):
    root = ET.parse(svg).getroot()
    return int(root.get("width")), int(root.get("height"))


def rgb(fill):
    return tuple(int(fill[i:i + 2], 16) for i in (1, 3, 5))


def close(a, b):
    return all(abs(x - y) <= PIXEL_TOLERANCE for x, y in zip(a, b))


def check_pixels(pic, image, cells, outline):
    if image.size != (pic.width, pic.height):
        fail(f"the picture is {image.size}, the page {pic.width}x{pic.height}")
    for address, kind, _ in cells:
        at = pic.cell_centre(address >> CELL_SHIFT)
        seen, wanted = image.getpixel(at), rgb(pic.fill_of(kind))
        if not close(seen, wanted):
            fail(f"pixel of cell {address:#010x} at {at}: {seen}, expected {kind} {wanted}")
    if outline:
        stroke = rgb(pic.root.find(f".//{SVG}g[@id='largest-free']").get("stroke"))
        (x0, y0), (x1, _) = outline[0][0], outline[0][1]
        at = ((x0 + x1) // 2, y0)
        if not close(image.getpixel(at), stroke):
            fail(f"pixel on the outline's top edge at {at}: {image.getpixel(at)}, expected {stroke}")


def main():
    args = sys.argv[1:]
    png = None
    if "--render" in args:
        at = args.index("--render")
        png = args[at + 1]
        del args[at:at + 2]
    expectations, svg = args
    cells, images, largest, classes, verdict, least, partial = read_expectations(expectations)
    pic = picture(svg)
    check_cells(pic, cells)
    outline = check_largest(pic, largest) if largest else None
    check_images(pic, images)
    check_classes(pic, classes, least)
    if verdict is not None:
        text, whole = verdict
        found = pic.root.find(f".//{SVG}text[@id='verdict']")
        if found is None or (found.text != text if whole else text not in found.text):
            fail(f"verdict {None if found is None else found.text!r}, expected {text!r}")
    if partial != (pic.root.find(f".//{SVG}text[@id='heap-partial']") is not None):
        fail(f"the note on a heap walked in part is {'missing' if partial else 'there without cause'}")
    if png:
        image = render(svg, png)
        if image is not None:
            check_pixels(pic, image, cells, outline)
    if failures:
        sys.exit(1)
    print("map checked" + (" and drawn" if png else ""))


if __name__ == "__main__":
    main()
