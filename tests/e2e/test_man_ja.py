#!/usr/bin/env python3
"""The Japanese man page as man shows it under a Japanese locale, at several widths: no troff
warning, no line broken inside a word or between a number and its counter, no stray blank
between Japanese characters or beside Japanese punctuation, and every section and option of
the English page.

Usage: test_man_ja.py BUILD_DIR SOURCE_DIR
"""
import os
import re
import shutil
import subprocess
import sys

build, source = sys.argv[1], sys.argv[2]
if shutil.which("man") is None:
    print("SKIP: man is missing; scripts/install-deps test installs it")
    sys.exit(77)
page = os.path.join(build, "man", "ja", "QM7_Cal.1.gz")
failures = []


def fail(why):
    failures.append(why)


HIRAGANA = r"\u3041-\u309f"
KATAKANA = r"\u30a0-\u30ff"
KANJI = r"\u4e00-\u9fff\u3005"
WORD = f"[{KATAKANA}{KANJI}]"  # a character inside a word of kanji or katakana
KANA_KANJI = f"[{HIRAGANA}{KATAKANA}{KANJI}]"
# No line begins with these (kinsoku): small kana, the long-vowel mark, closing punctuation.
NO_START = "ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶー、。，．）」』】〕・：；？！)],.:;"
NO_END = "（「『【〔(["
PUNCT = "、。（）「」『』"
COUNTERS = ["つ目", "番目", "回目", "行目"]


def breaks_inside(tail, head):
    """Why breaking a line between tail and head splits something, else None."""
    a, b = tail[-1], head[0]
    if b in NO_START:
        return "a line begins with " + b
    if a in NO_END:
        return "a line ends with " + a
    # A phrase may begin with hiragana (その, または) after a particle or a comma, but a
    # particle or a word's ending never leaves the word or the bracket before it.
    if re.match(f"[{HIRAGANA}]", b) and not re.match(f"[{HIRAGANA}、。]", a):
        return "a word's ending, a particle or a counter begins a line"
    if re.match(WORD, a) and re.match(WORD, b):
        return "a word of kanji or katakana is split"
    if re.match("[A-Za-z0-9]", a) and re.match(KANA_KANJI, b):
        return "a number or a Latin word is split from the Japanese after it"
    for counter in COUNTERS:
        for cut in range(1, len(counter)):
            if tail.endswith(counter[:cut]) and head.startswith(counter[cut:]):
                return "the counter " + counter + " is split"
    return None


def stray_blank(text):
    """A blank where Japanese has none, else None."""
    jp = f"[{HIRAGANA}{KATAKANA}{KANJI}\u3000-\u303f\uff00-\uffef]"
    match = re.search(f"{jp} {jp}", text)
    if match:
        return match.group()
    match = re.search(f" [{PUNCT}]|[{PUNCT}] ", text)
    return match.group() if match else None


def body_column(line):
    """Where a line's running text begins: after a .TP tag on the same line, else its indent."""
    indent = len(line) - len(line.lstrip(" "))
    tagged = re.match(r"( +\S+ {2,})\S", line)
    return len(tagged.group(1)) if tagged and indent < 10 else indent


checked = 0
for width in (64, 80, 100, 132):
    env = dict(os.environ, MANWIDTH=str(width), MANROFFSEQ="", LC_ALL="C.UTF-8", MANPAGER="cat")
    shown = subprocess.run(["man", "--warnings", "-L", "ja_JP.UTF-8", "-l", page], env=env,
                           capture_output=True, text=True)
    if shown.returncode != 0 or shown.stderr.strip():
        fail(f"width {width}: man said {shown.stderr.strip()!r} (exit {shown.returncode})")
    lines = shown.stdout.split("\n")
    if not any("校正報告書" in line for line in lines):
        fail(f"width {width}: the page shows no Japanese:\n" + shown.stdout[:400])
    for n, line in enumerate(lines):
        text = line.strip()
        # The header and the footer are columns.
        if re.search(r"\S {3,}\S", text):
            continue
        blank = stray_blank(text)
        if blank:
            fail(f"width {width}, line {n + 1}: a stray blank in {blank!r}: {text}")
        if n + 1 >= len(lines) or not text or not lines[n + 1].strip():
            continue
        following = lines[n + 1]
        if len(following) - len(following.lstrip(" ")) != body_column(line):
            continue
        checked += 1
        why = breaks_inside(text, following.strip())
        if why:
            fail(f"width {width}, lines {n + 1}-{n + 2}: {why}:\n  {text}\n  {following.strip()}")
if checked < 200:
    fail(f"only {checked} line breaks were looked at: the page did not render as expected")


def roff(path):
    with open(os.path.join(source, path), encoding="utf-8") as f:
        return f.read()


def sections(text):
    return [h.strip('"') for h in re.findall(r"^\.SH (.+)$", text, re.M)]


def options(text, heading):
    body = text.split(f"\n.SH {heading}\n", 1)[1].split("\n.SH ", 1)[0].split("\n")
    tags = [body[i + 1] for i in range(len(body) - 1) if body[i] == ".TP"]
    return sorted(re.sub(r'\\f[BIRP]|"|^\.[BIR]+ ', "", t).replace("\\-", "-").replace(" ", "")
                  for t in tags)


english, japanese = roff("data/man/QM7_Cal.1.in"), roff("data/man/ja/QM7_Cal.1.in")
names = {"NAME": "名前", "SYNOPSIS": "書式", "DESCRIPTION": "説明", "OPTIONS": "オプション",
         "PORT MAP": "ポート割当て", "DISPLAY": "ディスプレイ", "REPORT": "校正報告書",
         "SETTINGS": "設定", "EXIT STATUS": "終了コード", "ENVIRONMENT": "環境変数",
         "FILES": "ファイル", "SEE ALSO": "関連項目"}
missing = [s for s in sections(english) if s not in names]
if missing:
    fail(f"the English page has sections this test does not know: {missing}")
expected = [names.get(s, s) for s in sections(english)]
if sections(japanese) != expected:
    fail(f"the Japanese page's sections {sections(japanese)} are not the English page's {expected}")
if options(japanese, "オプション") != options(english, "OPTIONS"):
    fail(f"the options differ: {options(japanese, 'オプション')} against {options(english, 'OPTIONS')}")
if not re.search(r"^\.\s*mso ja\.tmac$", japanese, re.M):
    fail("the Japanese page does not load groff's Japanese macros")

for why in failures:
    print("FAIL:", why)
if not failures:
    print(f"{checked} line breaks at four widths, every section and option: all checks passed")
sys.exit(1 if failures else 0)
