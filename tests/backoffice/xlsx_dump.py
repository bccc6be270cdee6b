"""Prints what openpyxl reads from a workbook, as JSON: the sheet's title,
column widths, and every cell with its type and style. The tests' judge of
the spreadsheet exports."""
import json
import sys

import openpyxl

wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
cells = {}
for row in ws.iter_rows():
    for c in row:
        if c.value is None and c.number_format == "General" and not c.font.b:
            continue
        cells[c.coordinate] = {
            "v": c.value,
            "t": c.data_type,
            "b": bool(c.font.b),
            "sz": c.font.sz,
            "color": c.font.color.rgb if c.font.color is not None and isinstance(c.font.color.rgb, str) else None,
            "fill": c.fill.fgColor.rgb if c.fill.fill_type == "solid" else None,
            "fmt": c.number_format,
        }
widths = {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth}
print(json.dumps({"sheets": len(wb.worksheets), "title": ws.title, "widths": widths, "cells": cells},
                 ensure_ascii=False))
