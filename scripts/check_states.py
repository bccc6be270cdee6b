#!/usr/bin/python3
"""Checks that SQL names the states store/states.h keeps instead of spelling them.

In the string literals of the program's code (adjacent literals read as one
statement), a sync state `syn` compared with, assigned or defaulted to a digit
is a fault: name it ({pending}, ...) or bind stored(Syn::...). Outside store/,
the account texts 'vuvov' and 'seyf' quoted in SQL are a fault: bind
stored(Account::...) or name them ({drawer}, {safe}).
Usage: check_states.py [ROOT]. Exits 1 and names each fault.
"""
import argparse
import os
import re
import sys

# The program's code and its benchmark; tests spell stored values on purpose.
SKIP = {"tests", "scripts", "web", ".git", ".ci"}
SOURCES = (".h", ".cpp", ".c", ".inc")

TOKEN = re.compile(
    r"""(?P<space>\s+)
      | (?P<comment>//[^\n]*|/\*.*?\*/)
      | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\\s]{0,16})\((?P<body>.*?)\)(?P=delim)")
      | (?P<string>(?:u8|u|U|L)?"(?P<text>(?:[^"\\\n]|\\.)*)")
      | (?P<char>(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)*')
      | (?P<number>\.?\d(?:[\w.]|'(?=\w)|[eEpP][+-])*)
      | (?P<word>[A-Za-z_]\w*)
      | (?P<other>.)""",
    re.S | re.X,
)

NUM = r"-?\d+(?:\.\d*)?"
OP = r"(?:==?|!=|<>|<=|>=|<|>|\s(?:IS(?:\s+NOT)?|(?:NOT\s+)?BETWEEN)\s)"
# `syn` inside the functions that stand for it in a comparison.
WRAP = r"\b(?:COALESCE|IFNULL|CAST)\s*\(\s*(?:\w+\.)?syn\b"
SYN_FAULTS = [
    re.compile(rf"\bsyn\s*{OP}\s*{NUM}", re.I),
    re.compile(rf"(?<![\w.]){NUM}\s*{OP}\s*(?:\w+\.)?syn\b", re.I),
    re.compile(rf"\bsyn\s+(?:NOT\s+)?IN\s*\([^()]*(?<![\w.{{]){NUM}", re.I),
    re.compile(rf"\b(?:COALESCE|IFNULL)\s*\(\s*(?:\w+\.)?syn\s*,\s*{NUM}\s*\)?", re.I),
    re.compile(rf"{WRAP}[^()]*\)\s*{OP}\s*{NUM}", re.I),
    re.compile(rf"(?<![\w.]){NUM}\s*{OP}\s*{WRAP}", re.I),
    re.compile(rf"\bsyn\b[^,;()]*?\bDEFAULT\s+\(?{NUM}", re.I),
    re.compile(rf"\bsyn\s*=\s*CASE\b(?:(?!\bEND\b).)*?\b(?:THEN|ELSE)\s+{NUM}", re.I | re.S),
]
INSERT = re.compile(r"\bINSERT\b[^(]*?\bINTO\s+(\w+)\s*\(([^()]*)\)\s*(VALUES\b|SELECT\b)", re.I)
DEFAULT_DECL = re.compile(rf"^\s*\w+(?:\s+\w+)*\s+DEFAULT\s+\(?{NUM}", re.I)
ACCOUNT = re.compile(r"'(vuvov|seyf)'")
BIND = {"vuvov": "Account::drawer", "seyf": "Account::safe"}


def literals(src):
    """The file's string literals, adjacent ones (across space and comments)
    joined as one statement, and its other tokens. A statement is [text,
    [(offset, line) where each literal starts], index in tokens after it]."""
    runs, tokens, line, open_run = [], [], 1, False
    for m in TOKEN.finditer(src):
        kind = m.lastgroup
        if kind in ("raw", "string"):
            text = m.group("body") if kind == "raw" else m.group("text")
            if not open_run:
                runs.append(["", [], len(tokens)])
            run = runs[-1]
            run[1].append((len(run[0]), line))
            run[0] += text
            open_run = True
        elif kind not in ("space", "comment"):
            tokens.append(m.group(0))
            open_run = False
        line += m.group(0).count("\n")
    return runs, tokens


def line_at(run, pos):
    """The source line of offset `pos` of a statement."""
    text, pieces, _ = run
    start, line = max(p for p in pieces if p[0] <= pos)
    return line + text.count("\n", start, pos)


def split_top(text):
    """Comma-separated parts of `text`, ignoring commas inside parentheses or quotes."""
    parts, depth, quote, cur = [], 0, None, ""
    for ch in text:
        if quote:
            quote = None if ch == quote else quote
        elif ch in "'\"":
            quote = ch
        elif ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
            if depth < 0:
                break
        elif ch == "," and depth == 0:
            parts.append(cur)
            cur = ""
            continue
        cur += ch
    parts.append(cur)
    return [p.strip() for p in parts]


def positional_syn(sql):
    """Where an INSERT gives its `syn` column a digit by position."""
    found = []
    for m in INSERT.finditer(sql):
        cols = [c.strip().lower() for c in m.group(2).split(",")]
        if "syn" not in cols:
            continue
        at, rest = cols.index("syn"), sql[m.end():]
        if m.group(3).upper() == "VALUES":
            rows = re.findall(r"\(((?:[^()']|'[^']*'|\((?:[^()']|'[^']*')*\))*)\)", rest)
        else:
            rows = [re.split(r"\bFROM\b", rest, maxsplit=1, flags=re.I)[0]]
        for v in map(split_top, rows):
            if at < len(v) and re.fullmatch(NUM, v[at]):
                found.append((m.start(), f"INSERT INTO {m.group(1)} gives syn {v[at]}"))
                break
    return found


def faults_in(rel, src, in_store):
    runs, tokens = literals(src)
    out = []
    for i, run in enumerate(runs):
        text = run[0]
        hits = [(m.start(), m.group(0)) for p in SYN_FAULTS for m in p.finditer(text)] + positional_syn(text)
        # A table of columns and their declarations: "syn", "INTEGER DEFAULT 0".
        after = run[2]
        if (text == "syn" and i + 1 < len(runs) and runs[i + 1][2] == after + 1 and tokens[after] == ","
                and DEFAULT_DECL.match(runs[i + 1][0])):
            hits.append((0, f'"syn", "{runs[i + 1][0]}"'))
        for pos, h in sorted(hits):
            out.append(f"{rel}:{line_at(run, pos)}: a sync state as a digit in SQL, name it or bind stored(Syn): "
                       + " ".join(h.split()))
        if not in_store:
            for m in ACCOUNT.finditer(text):
                out.append(f"{rel}:{line_at(run, m.start())}: the account '{m.group(1)}' spelt in SQL, "
                           f"bind stored({BIND[m.group(1)]})")
    return list(dict.fromkeys(out))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(__file__), ".."))
    root = os.path.abspath(ap.parse_args().root)
    faults = []
    for dirpath, dirs, names in os.walk(root):
        if dirpath == root:
            dirs[:] = [d for d in dirs if d not in SKIP and not d.startswith("build")]
        dirs.sort()
        for n in sorted(names):
            if not n.endswith(SOURCES):
                continue
            file = os.path.join(dirpath, n)
            rel = os.path.relpath(file, root)
            with open(file, encoding="utf-8", errors="replace") as f:
                faults += faults_in(rel, f.read(), rel.split(os.sep)[0] == "store")
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
