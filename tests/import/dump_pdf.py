#!/usr/bin/python3
"""Prints what pdfminer sees on each page of a PDF, as JSON: the page height,
its characters (text, x0, x1, top, size) and its rectangles and straight lines
(x0, x1, top, bottom), positions measured down from the page's top."""
import json
import sys

from pdfminer.high_level import extract_pages
from pdfminer.layout import LAParams, LTChar, LTLine, LTRect


def walk(o, h, chars, rules):
    if isinstance(o, LTChar):
        chars.append([o.get_text(), o.x0, o.x1, h - o.y1, o.size])
        return
    if isinstance(o, (LTRect, LTLine)):
        rules.append([o.x0, o.x1, h - o.y1, h - o.y0])
        return
    if hasattr(o, "__iter__"):
        for c in o:
            walk(c, h, chars, rules)


# "invoice": the default layout analysis; else the order reader's margins
if sys.argv[2:] == ["invoice"]:
    params = LAParams()
else:
    params = LAParams(char_margin=0.5, line_margin=0.2)
pages = []
for p in extract_pages(sys.argv[1], laparams=params):
    chars, rules = [], []
    walk(p, p.height, chars, rules)
    pages.append({"height": p.height, "chars": chars, "rules": rules})
print(json.dumps(pages, ensure_ascii=False))
