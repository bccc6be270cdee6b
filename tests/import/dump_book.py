#!/usr/bin/python3
"""Prints a workbook's sheets as openpyxl (read-only, values) or xlrd reads
them, one JSON list of [title, rows] with each cell tagged by its kind."""
import datetime, json, sys


def tag(v):
    if v is None:
        return "N"
    if isinstance(v, bool):
        return "B:" + str(v)
    if isinstance(v, int):
        return "I:" + str(v)
    if isinstance(v, float):
        return "F:" + repr(v)
    if isinstance(v, str):
        return "S:" + v
    if isinstance(v, datetime.datetime):
        return "DT:" + str(v)
    if isinstance(v, datetime.date):
        return "D:" + str(v)
    if isinstance(v, datetime.time):
        return "T:" + str(v)
    if isinstance(v, datetime.timedelta):
        return "TD:" + str(v)
    return "?:" + repr(v)


def main(path):
    out = []
    if path.lower().endswith(".xls"):
        import xlrd
        book = xlrd.open_workbook(path)
        for s in book.sheets():
            rows = [[None if v == "" else v for v in s.row_values(r)] for r in range(s.nrows)]
            out.append([s.name, [[tag(v) for v in r] for r in rows]])
    else:
        import openpyxl
        wb = openpyxl.load_workbook(path, read_only=True, data_only=True)
        for ws in wb.worksheets:
            ws.reset_dimensions()
            out.append([ws.title, [[tag(v) for v in r] for r in ws.iter_rows(values_only=True)]])
    print(json.dumps(out, ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1])
