"""Reads a sales file back as 1C would: prints one line per receipt and per
item with the attributes it holds, for the test to compare.

usage: read_sales.py FILE
"""
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
if root.tag == "TurnClosingData":
    for chek in root.find("CHEKS"):
        rows, pays = list(chek)
        print("CHEK", chek.get("N"), chek.get("K"), chek.get("C"))
        for row in rows:
            print(" ROW", row.get("P"), row.get("Q"), row.get("Pr"), row.get("Dp"))
        for pay in pays:
            print(" PAY", pay.get("A"), pay.get("P"), pay.get("R"), pay.get("PM"))
else:
    print("SHOP", root.get("vuvov"))
    for check in root:
        print("CHECK", check.get("id"), check.get("no"), check.get("K"), check.get("cashier"), check.get("total"))
        for r in check:
            print(" R", r.get("P"), r.get("Q"), r.get("Pr"), r.get("S"))
