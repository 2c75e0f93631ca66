"""The X display as the user meets it: pictures of the screen (ImageMagick's `import`) read as
plain pixels, colour contrast as WCAG measures it, and real keyboard and pointer input through the
X test extension (xdotool). Coordinates are the screen's; `window_origin` maps page coordinates
of the application's window onto it."""

import subprocess
from collections import Counter


class Picture:
    """An RGB picture of (part of) the screen."""

    def __init__(self, width, height, pixels, left=0, top=0):
        self.width, self.height, self.pixels = width, height, pixels
        self.left, self.top = left, top

    def at(self, x, y):
        """The colour at screen position (x, y)."""
        offset = ((y - self.top) * self.width + (x - self.left)) * 3
        return tuple(self.pixels[offset:offset + 3])

    def crop(self, left, top, width, height):
        """The part of the picture at screen position (left, top), clipped to the picture."""
        left, top = max(left, self.left), max(top, self.top)
        right = min(left + width, self.left + self.width)
        bottom = min(top + height, self.top + self.height)
        width, height = max(0, right - left), max(0, bottom - top)
        rows = []
        for y in range(top, bottom):
            start = ((y - self.top) * self.width + (left - self.left)) * 3
            rows.append(self.pixels[start:start + width * 3])
        return Picture(width, height, b"".join(rows), left, top)

    def colours(self):
        """Each pixel's colour, row by row."""
        data = self.pixels
        return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]

    def positions(self, test):
        """Screen positions of the pixels whose colour passes `test`."""
        found = []
        for index, colour in enumerate(self.colours()):
            if test(colour):
                found.append((self.left + index % self.width, self.top + index // self.width))
        return found

    def background(self):
        """The most common colour."""
        return Counter(self.colours()).most_common(1)[0][0]

    def text_contrast(self):
        """Contrast between the most common colour and the colour that stands out most from
        it: for a field holding text, the contrast of its text on its background."""
        background = self.background()
        return max((contrast(background, c) for c in set(self.colours())), default=1.0)

    def save(self, path):
        header = f"P6\n{self.width} {self.height}\n255\n".encode()
        subprocess.run(["convert", "ppm:-", path], input=header + self.pixels, check=True)


def grab():
    """A picture of the whole screen."""
    data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], check=True,
                          capture_output=True).stdout
    fields = []
    position = 0
    while len(fields) < 4:  # magic, width, height, maximum value
        while data[position:position + 1].isspace():
            position += 1
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    position += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"unexpected picture header {fields!r}")
    width, height = int(fields[1]), int(fields[2])
    return Picture(width, height, data[position:position + width * height * 3])


def luminance(colour):
    def linear(channel):
        channel /= 255
        return channel / 12.92 if channel <= 0.03928 else ((channel + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(first, second):
    light, dark = sorted((luminance(first), luminance(second)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


def near(colour, target, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, target))


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True,
                          text=True).stdout


def type_text(text):
    """Key presses for every character of `text` (non-ASCII ones too: xdotool maps a spare
    key code to each character it cannot find on the keyboard)."""
    xdotool("type", "--delay", "15", "--", text)


def press(*keys):
    """Key presses by X key name, e.g. "Return", "ctrl+equal"."""
    xdotool("key", "--delay", "30", *keys)


def click(x, y, repeat=1, button=1):
    xdotool("mousemove", int(x), int(y))
    xdotool("click", "--repeat", repeat, "--delay", 80, button)


_origins = {}


def window_origin(title):
    """Screen position of the top-left corner of the window with this exact title (looked up
    once: nothing moves the window during a test)."""
    if title not in _origins:
        window = xdotool("search", "--name", f"^{title}$").split()[0]
        geometry = dict(line.split("=", 1) for line in
                        xdotool("getwindowgeometry", "--shell", window).split())
        _origins[title] = (int(geometry["X"]), int(geometry["Y"]))
    return _origins[title]
