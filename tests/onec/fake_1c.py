"""Stands in for 1C: writes a goods upload into the exchange folder in one
encoding, then the trigger file.

usage: fake_1c.py FOLDER UPLOAD_NAME TRIGGER_NAME ENCODING
ENCODING: utf-16-le, utf-16-be, utf-8, utf-8-sig, cp1251, broken (UTF-8
with one name replaced by a 0x98 byte, which neither UTF-8 nor Windows-1251
accepts).
"""
import os
import sys

folder, upload, trigger, enc = sys.argv[1:5]
text = (
    "INSERT INTO goodgroups VALUES ('01', 'Хлеб', '');\r\n"
    "INSERT INTO goods VALUES ('000457', 'Хлеб белый', '0', '', '', '', '', '1');\r\n"
    "INSERT INTO goods VALUES ('458', 'Сыр', '1', '', '', '', '', '1');\r\n"
    "INSERT INTO units VALUES ('5', 'шт');\r\n"
    "INSERT INTO goodprop VALUES ('1001', '5', '1', '457',\r\n"
    "    '4760001',\r\n"
    "    '', '', '', '1,20');\r\n"
    "INSERT INTO goodprop VALUES ('1002', '5', '0,5', '458', 'B1002', '', '', '', '12,5');\r\n"
    "INSERT INTO goodprop VALUES ('1003', '5', '1', '458', '', '', '', '');\r\n"
    "INSERT INTO discount VALUES ('D1', 'Пять', '5');\r\n"
    "INSERT INTO cag VALUES ('C1', 'Иван', '0', '777', 'D1');\r\n"
)
if enc == "utf-16-le":
    data = b"\xff\xfe" + text.encode("utf-16-le")
elif enc == "utf-16-be":
    data = b"\xfe\xff" + text.encode("utf-16-be")
elif enc == "broken":
    data = text.encode("utf-8").replace("Сыр".encode("utf-8"), b"\x98")
else:
    data = text.encode(enc)
with open(os.path.join(folder, upload), "wb") as f:
    f.write(data)
with open(os.path.join(folder, trigger), "wb") as f:
    f.write(b"1")
