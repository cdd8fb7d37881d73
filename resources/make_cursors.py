#!/usr/bin/env python3
"""Draws the map cursors as 32 x 32 text pictures in resources/CURSOR/.

Each file: a line "HOT x y" (the hot spot), then 32 rows of 32 characters:
'.' clear, '#' black, 'o' white. Black strokes get a white rim so that the
cursor shows on black and on white maps. Run it again after changing a
shape; the program reads the text files, not this script.
"""
import os

N = 32


class Pic:
    def __init__(self):
        self.ink = [[False] * N for _ in range(N)]
        self.paper = [[False] * N for _ in range(N)]  # white filled areas

    def dot(self, x, y):
        if 0 <= x < N and 0 <= y < N:
            self.ink[y][x] = True

    def line(self, x0, y0, x1, y1):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.dot(x0, y0)
            if x0 == x1 and y0 == y1:
                break
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def poly(self, pts, closed=True):
        for a, b in zip(pts, pts[1:] + (pts[:1] if closed else [])):
            self.line(*a, *b)

    def rect(self, x0, y0, x1, y1):
        self.poly([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])

    def fillrect(self, x0, y0, x1, y1):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.dot(x, y)

    def circle(self, cx, cy, r):
        for y in range(N):
            for x in range(N):
                d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
                if abs(d - r) < 0.6:
                    self.dot(x, y)
                elif d < r - 0.6:
                    self.paper[y][x] = True

    def text(self):
        rows = []
        for y in range(N):
            row = ''
            for x in range(N):
                if self.ink[y][x]:
                    row += '#'
                elif self.paper[y][x] or any(
                        0 <= x + i < N and 0 <= y + j < N and self.ink[y + j][x + i]
                        for i in (-1, 0, 1) for j in (-1, 0, 1)):
                    row += 'o'
                else:
                    row += '.'
            rows.append(row)
        return rows


def inside(pts, x, y):
    hit = False
    for (x0, y0), (x1, y1) in zip(pts, pts[1:] + pts[:1]):
        if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
            hit = not hit
    return hit


def arrow(p, x=1, y=1):
    pts = [(x, y), (x, y + 16), (x + 4, y + 12), (x + 7, y + 18), (x + 9, y + 17), (x + 6, y + 11),
           (x + 11, y + 11)]
    for yy in range(N):
        for xx in range(N):
            if inside(pts, xx + 0.5, yy + 0.5):
                p.paper[yy][xx] = True
    p.poly(pts)


def cross(p, cx=15, cy=15, r=9, gap=2):
    p.line(cx - r, cy, cx - gap, cy)
    p.line(cx + gap, cy, cx + r, cy)
    p.line(cx, cy - r, cx, cy - gap)
    p.line(cx, cy + gap, cx, cy + r)


def glass(p, cx=12, cy=12, r=8):
    p.circle(cx, cy, r)
    for k in range(3):
        p.line(cx + 6 + k, cy + 6, cx + 13 + k, cy + 13)
        p.line(cx + 6, cy + 6 + k, cx + 13, cy + 13 + k)


def four_way(p, cx=15, cy=15, r=11, filled=False):
    p.line(cx - r, cy, cx + r, cy)
    p.line(cx, cy - r, cx, cy + r)
    for sx, sy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
        tx, ty = cx + sx * r, cy + sy * r
        for k in range(1, 4):
            if sx:
                p.line(tx - sx * k, ty - k, tx - sx * k, ty + k)
            else:
                p.line(tx - k, ty - sy * k, tx + k, ty - sy * k)
    if filled:
        p.fillrect(cx - 3, cy - 3, cx + 3, cy + 3)
    else:
        p.rect(cx - 3, cy - 3, cx + 3, cy + 3)


def make():
    out = {}

    def new(name, hot):
        p = Pic()
        out[name] = (p, hot)
        return p

    p = new('IDC_SELOBJ', (1, 1)); arrow(p); p.rect(17, 19, 28, 28); p.fillrect(19, 21, 26, 26)
    p = new('IDC_ZOOMPOS', (12, 12)); glass(p)
    p = new('IDC_ZOOMIN', (12, 12)); glass(p); p.line(8, 12, 16, 12); p.line(12, 8, 12, 16)
    p = new('IDC_ZOOMOUT', (12, 12)); glass(p); p.line(8, 12, 16, 12)
    p = new('IDC_ZOOMWIN', (12, 12)); glass(p); p.rect(8, 9, 16, 15)
    p = new('IDC_DISTANCEMP', (15, 15)); cross(p, r=7)
    p.poly([(15, 23), (20, 28), (25, 22), (30, 27)], closed=False)
    for x, y in ((20, 28), (25, 22)):
        p.fillrect(x - 1, y - 1, x + 1, y + 1)
    p = new('IDC_DISTANCEPP', (15, 15)); cross(p, r=7)
    p.line(18, 28, 29, 19); p.fillrect(17, 27, 19, 29); p.fillrect(28, 18, 30, 20)
    p = new('IDC_PAN', (15, 15)); four_way(p)
    p = new('IDC_PANON', (15, 15)); four_way(p, filled=True)
    p = new('IDC_POS', (15, 15)); cross(p, r=12, gap=3); p.circle(15, 15, 6)
    p = new('IDC_INFO', (1, 1)); arrow(p)
    p.circle(23, 23, 7); p.dot(23, 19); p.line(23, 21, 23, 27); p.line(22, 27, 24, 27); p.dot(22, 21)
    p = new('IDC_AREA', (15, 15)); cross(p, r=7)
    p.poly([(17, 22), (28, 19), (30, 29), (19, 30)])
    p = new('IDC_IPZ', (1, 1)); arrow(p); glass(p, 22, 22, 5)
    p = new('IDC_SRMADD', (15, 15)); cross(p, r=7)
    p.fillrect(24, 18, 25, 29); p.fillrect(19, 23, 30, 24)
    p = new('IDC_SRMEDIT', (1, 1)); arrow(p)
    p.poly([(16, 20), (27, 17), (30, 28), (20, 30)])
    for x, y in ((16, 20), (27, 17), (30, 28), (20, 30)):
        p.fillrect(x - 1, y - 1, x + 1, y + 1)
    p = new('IDC_SRMEDITMOVPT', (15, 15)); four_way(p, r=10); p.fillrect(14, 14, 16, 16)
    p = new('IDC_SRMINFO', (1, 1)); arrow(p)
    p.rect(17, 18, 30, 30); p.fillrect(20, 21, 22, 27); p.fillrect(25, 24, 27, 27)
    return out


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'CURSOR')
    os.makedirs(folder, exist_ok=True)
    for name, (pic, hot) in make().items():
        with open(os.path.join(folder, name + '.txt'), 'w', encoding='ascii', newline='\n') as f:
            f.write('HOT %d %d\n' % hot)
            f.write('\n'.join(pic.text()) + '\n')


if __name__ == '__main__':
    main()
