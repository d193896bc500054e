#!/usr/bin/env python3
"""Reads the texts document given as argument and writes the reference texts.

Usage: extract_texts.py DOCUMENT NOTES OUTPUT

The document is Markdown: key tables, lists of texts by language, plural
tables and the core-message rows. NOTES is the small hand-written file with
what the document says in words rather than in tables. OUTPUT (JSON) holds
every key with its group, kind, parameters and one template per language
("连接时长 {duration}"; plural forms by category), and the core rows.

Anything the extractor cannot read stops it with the line number: nothing is
skipped quietly. Two runs over the same input give the same bytes.
"""
import json
import re
import sys

LANGS = ["zh", "zh_Hant", "en", "ja", "ko", "de", "es", "fr", "pt", "ru"]
LANG_NAMES = {
    "Simplified Chinese": "zh", "Traditional Chinese": "zh_Hant", "English": "en",
    "Japanese": "ja", "Korean": "ko", "German": "de", "Spanish": "es", "French": "fr",
    "Portuguese": "pt", "Russian": "ru",
}
LANG_CODES = {
    "zh-Hans": "zh", "zh-Hant": "zh_Hant", "en": "en", "ja": "ja", "ko": "ko", "de": "de",
    "es": "es", "fr": "fr", "pt-BR": "pt", "ru": "ru",
    "zh": "zh", "zh_Hant": "zh_Hant", "pt": "pt", "pt_BR": "pt",
}
PLURAL_CATEGORIES = ["one", "few", "many", "other"]
NO_FORM = "\u2013"  # a lone en dash in a plural cell: no form
KEY_RE = re.compile(r"^[a-z][A-Za-z0-9]*$")
PLACEHOLDER_RE = re.compile(r"\{(\w+)\}")
# Tables that carry no texts.
IGNORED_HEADERS = [
    ["Value", "Code", "Native label"], ["Class", "Language", "Locale name"], ["Part", "Prefixes (area, keys)"],
    ["field", "type", "meaning"], ["names", "translated in turn", "rows"], ["operation", "arguments", "result"],
    ["Chinese term", "English term"],
]
# The extractor reads the top-level sections whose first line names this subsystem.
SECTION_LINE = "Subsystem: Localized texts."


class ExtractError(Exception):
    def __init__(self, line, message):
        super().__init__(f"line {line}: {message}")


def split_row(line):
    body = line.strip()
    if not (body.startswith("|") and body.endswith("|")):
        return None
    return [c.strip() for c in body[1:-1].split(" | ")]


def parse_expr(text, lineno, params=None):
    """Parses one text: quoted literals and parameter names joined by " + ".

    Returns (template, rest) where rest is what follows the expression.
    In the template a parameter is written "{name}"."""
    pos = 0
    out = []
    while True:
        if pos < len(text) and text[pos] == '"':
            end = text.find('"', pos + 1)
            if end < 0:
                raise ExtractError(lineno, f"unclosed quotation in: {text}")
            literal = text[pos + 1:end]
            for m in PLACEHOLDER_RE.finditer(literal):
                if params is not None and m.group(1) not in params:
                    raise ExtractError(lineno, f"brace in a literal is no parameter: {literal}")
            stripped = PLACEHOLDER_RE.sub("", literal)
            if "{" in stripped or "}" in stripped:
                raise ExtractError(lineno, f"stray brace in a literal: {literal}")
            out.append(literal)
            pos = end + 1
        else:
            m = re.match(r"[a-z][A-Za-z0-9]*", text[pos:])
            if not m:
                raise ExtractError(lineno, f"expected a text or a parameter at: {text[pos:pos + 40]!r}")
            name = m.group(0)
            if params is not None and name not in params:
                raise ExtractError(lineno, f"unknown parameter {name!r} in: {text}")
            out.append("{" + name + "}")
            pos += len(name)
        if text.startswith(" + ", pos):
            pos += 3
            continue
        return "".join(out), text[pos:]


def parse_cell(cell, lineno, params=None):
    template, rest = parse_expr(cell, lineno, params)
    if rest.strip():
        raise ExtractError(lineno, f"unreadable cell: {cell}")
    return template


def parse_lang_label(text, lineno):
    """Reads a language label at the start of text ("English, German and French").

    Returns (languages, rest)."""
    if text.startswith("Simplified and Traditional Chinese"):
        return ["zh", "zh_Hant"], text[len("Simplified and Traditional Chinese"):]
    langs = []
    pos = 0
    while True:
        for name in sorted(LANG_NAMES, key=len, reverse=True):
            if text.startswith(name, pos):
                langs.append(LANG_NAMES[name])
                pos += len(name)
                break
        else:
            if not langs:
                return None, text
            raise ExtractError(lineno, f"unreadable language list: {text[:60]}")
        if text.startswith(", ", pos) and any(text.startswith(n, pos + 2) for n in LANG_NAMES):
            pos += 2
        elif text.startswith(" and ", pos) and any(text.startswith(n, pos + 5) for n in LANG_NAMES):
            pos += 5
        else:
            return langs, text[pos:]


def parse_lang_cell_list(cell, lineno):
    """A plural-table or language-table first cell: "Spanish, Portuguese"."""
    langs = []
    for part in cell.split(", "):
        if part not in LANG_NAMES:
            raise ExtractError(lineno, f"unknown language {part!r}")
        langs.append(LANG_NAMES[part])
    return langs


class Extractor:
    def __init__(self, notes):
        self.notes = notes
        self.keys = {}        # key -> record
        self.order = []
        self.core = {}        # index -> row
        self.fallbacks = None
        self.line = 0

    def key(self, name, lineno):
        if not KEY_RE.match(name):
            raise ExtractError(lineno, f"not a message key: {name}")
        if name not in self.keys:
            self.keys[name] = {"key": name, "group": re.match(r"[a-z]+", name).group(0),
                               "kind": "getter", "params": [], "texts": {}}
            self.order.append(name)
        return self.keys[name]

    def set_text(self, name, lang, text, lineno):
        rec = self.key(name, lineno)
        old = rec["texts"].get(lang)
        if old is not None and old != text:
            raise ExtractError(lineno, f"{name} in {lang} given twice, differently: {old!r} / {text!r}")
        rec["texts"][lang] = text

    def set_params(self, name, params, lineno, kind="method"):
        rec = self.key(name, lineno)
        if rec["params"] and rec["params"] != params:
            raise ExtractError(lineno, f"{name}: parameters given twice, differently")
        rec["params"] = params
        if rec["kind"] == "getter":
            rec["kind"] = kind

    def param_names(self, name):
        rec = self.keys.get(name)
        return [p["name"] for p in rec["params"]] if rec else None

    # --- tables -------------------------------------------------------------------------
    def table(self, header, rows, before):
        h0 = header[0]
        if any(header[:len(ig)] == ig for ig in IGNORED_HEADERS):
            return
        if header[:3] == ["Key", "Simplified Chinese", "English"] and header[3:] == ["Shown as"]:
            for lineno, cells in rows:
                name = self.backticked(cells[0], lineno)
                rec = self.key(name, lineno)
                if cells[1] == "with arguments" and cells[2] == "with arguments":
                    if rec["kind"] == "getter":
                        rec["kind"] = "method"
                    continue
                self.set_text(name, "zh", parse_cell(cells[1], lineno, []), lineno)
                self.set_text(name, "en", parse_cell(cells[2], lineno, []), lineno)
            return
        if h0 in ("Key", "key") and all(h in LANG_NAMES or h in LANG_CODES for h in header[1:]):
            langs = [LANG_NAMES.get(h) or LANG_CODES[h] for h in header[1:]]
            for lineno, cells in rows:
                name = self.backticked(cells[0], lineno)
                for lang, cell in zip(langs, cells[1:]):
                    self.set_text(name, lang, parse_cell(cell, lineno, []), lineno)
            return
        if h0 == "Language" and header[1:] == PLURAL_CATEGORIES:
            name = self.plural_key(before)
            params = self.param_names(name)
            self.keys[name]["kind"] = "plural"
            for lineno, cells in rows:
                forms_by_lang = {}
                for cat, cell in zip(PLURAL_CATEGORIES, cells[1:]):
                    if cell == NO_FORM:
                        continue
                    forms_by_lang[cat] = parse_cell(cell, lineno, params)
                if "other" not in forms_by_lang:
                    raise ExtractError(lineno, f"{name}: no 'other' form")
                for lang in parse_lang_cell_list(cells[0], lineno):
                    self.set_text(name, lang, forms_by_lang, lineno)
            return
        if h0 == "Language" and all(h.isdigit() for h in header[1:]):
            for lineno, cells in rows:
                for lang in parse_lang_cell_list(cells[0], lineno):
                    for idx, cell in zip(header[1:], cells[1:]):
                        row = self.core.get(int(idx))
                        if row is None:
                            raise ExtractError(lineno, f"entry {idx} not known yet")
                        params = self.param_names(row["key"])
                        self.set_text(row["key"], lang, parse_cell(cell, lineno, params), lineno)
            return
        if h0 == "locale" and all(h.startswith("`") for h in header[1:]):
            names = [self.backticked(h, 0) for h in header[1:]]
            for lineno, cells in rows:
                langs = {LANG_CODES.get(c) for c in cells[0].split(", ")}
                if None in langs or len(langs) != 1:
                    raise ExtractError(lineno, f"unknown locale {cells[0]!r}")
                lang = langs.pop()
                for name, cell in zip(names, cells[1:]):
                    self.set_text(name, lang, parse_cell(cell, lineno, []), lineno)
            return
        if header == ["Index", "Key", "Source text (Simplified Chinese)", "Placeholders", "English"]:
            for lineno, cells in rows:
                self.core_row(lineno, cells)
            return
        if header[:4] == ["#", "Field (wire key)", "Key without the macOS flag", "Key with the macOS flag"]:
            for lineno, cells in rows:
                self.tray_row(lineno, cells)
            return
        if header == ["#", "Template", "Key (arguments passed)", "Simplified Chinese", "English"]:
            for lineno, cells in rows:
                m = re.match(r"^`(\w+)`(?: \((.*)\))?$", cells[2])
                if not m:
                    raise ExtractError(lineno, f"unreadable key cell {cells[2]!r}")
                name = m.group(1)
                if m.group(2):
                    params = []
                    for arg in m.group(2).split(", "):
                        am = re.match(r'^(\w+) "\{(\w+)\}"$', arg)
                        if not am or am.group(1) != am.group(2):
                            raise ExtractError(lineno, f"unreadable argument {arg!r}")
                        params.append({"name": am.group(1), "type": "text"})
                    self.set_params(name, params, lineno)
                names = self.param_names(name) or []
                self.set_text(name, "zh", parse_cell(cells[3], lineno, names), lineno)
                self.set_text(name, "en", parse_cell(cells[4], lineno, names), lineno)
            return
        raise ExtractError(rows[0][0] - 2 if rows else 0, f"unknown table: {' | '.join(header)}")

    def backticked(self, cell, lineno):
        m = re.match(r"^`(\w+)`$", cell)
        if not m:
            raise ExtractError(lineno, f"expected a key in backticks: {cell!r}")
        return m.group(1)

    def plural_key(self, before):
        for lineno, text in reversed(before):
            if text.strip():
                names = re.findall(r"`(\w+)`", text)
                if not names:
                    raise ExtractError(lineno, "plural table without a key before it")
                return names[-1]
        raise ExtractError(0, "plural table without a key before it")

    def core_row(self, lineno, cells):
        if len(cells) != 5 or not cells[0].isdigit():
            raise ExtractError(lineno, "unreadable core row")
        index = int(cells[0])
        name = self.backticked(cells[1], lineno)
        if not name.startswith("core"):
            raise ExtractError(lineno, f"core row with a key outside the core group: {name}")
        source_cell = cells[2]
        fixed = self.notes.get("coreSources", {}).get(str(index))
        if fixed is not None:
            pieces = re.findall(r'"([^"]*)"', source_cell)
            pos = 0
            for piece in pieces:
                found = fixed.find(piece, pos)
                if found < 0:
                    raise ExtractError(lineno, f"entry {index}: the written-out source does not fit the row")
                pos = found + len(piece)
            source = fixed
        else:
            source = parse_cell(source_cell, lineno)
            if not (source_cell.startswith('"') and source_cell.endswith('"') and source_cell.count('"') == 2):
                raise ExtractError(lineno, f"entry {index}: source text is not one quoted text")
        occurrences = PLACEHOLDER_RE.findall(source)
        distinct = list(dict.fromkeys(occurrences))
        declared = cells[3]
        translated = []
        if declared == NO_FORM:
            if distinct:
                raise ExtractError(lineno, f"entry {index}: placeholders not declared")
        else:
            names = []
            for part in re.findall(r"(\w+)(?: \(([^)]*)\))?(?:, |$)", declared):
                names.append(part[0])
                if part[1]:
                    flags = part[1].split(", ")
                    if flags[0] != "translated" or any(f not in ("translated", "twice") for f in flags):
                        raise ExtractError(lineno, f"entry {index}: unreadable placeholder note {part[1]!r}")
                    translated.append(part[0])
            if names != distinct:
                raise ExtractError(lineno, f"entry {index}: placeholders {names} differ from the text's {distinct}")
        if index in self.core:
            raise ExtractError(lineno, f"entry {index} twice")
        self.core[index] = {"index": index, "key": name, "source": source, "placeholders": occurrences,
                            "translated": translated}
        if distinct:
            self.set_params(name, [{"name": n, "type": "text"} for n in distinct], lineno)
        else:
            self.key(name, lineno)
        self.set_text(name, "zh", source, lineno)
        if cells[4]:
            self.set_text(name, "en", parse_cell(cells[4], lineno, distinct), lineno)

    def tray_row(self, lineno, cells):
        if cells[1] == "extra menu texts":
            return  # the menu map, not a key
        win = self.backticked(cells[2], lineno)
        mac = win if cells[3] == "same" else self.backticked(cells[3], lineno)
        for lang, cell in (("zh", cells[4]), ("en", cells[5])):
            m = re.match(r'^("[^"]*")(?: \(macOS ("[^"]*")\))?$', cell)
            if not m:
                raise ExtractError(lineno, f"unreadable tray text {cell!r}")
            self.set_text(win, lang, parse_cell(m.group(1), lineno, []), lineno)
            if m.group(2):
                if mac == win:
                    raise ExtractError(lineno, "a macOS text without a macOS key")
                self.set_text(mac, lang, parse_cell(m.group(2), lineno, []), lineno)

    # --- bullets --------------------------------------------------------------------------
    def bullet(self, lineno, text):
        m = re.match(r"^- ((?:`\w+`(?:, )?)+)\(([^)]*)\): ", text)
        if m:
            names = re.findall(r"`(\w+)`", m.group(1))
            params = []
            for p in m.group(2).split(", "):
                pm = re.match(r"^(\w+): (text|integer)$", p)
                if not pm:
                    raise ExtractError(lineno, f"unreadable parameter {p!r}")
                params.append({"name": pm.group(1), "type": "int" if pm.group(2) == "integer" else "text"})
            for name in names:
                self.set_params(name, params, lineno)
            return
        m = re.match(r"^- `(\w+)`: (.*)$", text)
        if m and KEY_RE.match(m.group(1)):
            langs, _ = parse_lang_label(m.group(2), lineno)
            if langs is None:
                if m.group(1) in self.keys:
                    raise ExtractError(lineno, f"{m.group(1)}: expected texts by language")
                return  # a description of something else
            self.texts_bullet(lineno, m.group(1), m.group(2))
            return
        if "The 38 keys for which the Traditional Chinese catalogue" in text:
            self.fallbacks = re.findall(r"`(\w+)`", text.split(":", 1)[1])
        for m in re.finditer(r"`(\w+)` takes \(([^)]*)\)", text):
            self.set_params(m.group(1), [{"name": n, "type": "text"} for n in m.group(2).split(", ")], lineno)

    def texts_bullet(self, lineno, name, body):
        params = self.param_names(name)
        if params is None:
            raise ExtractError(lineno, f"texts of {name} before its parameters")
        rest = body
        while True:
            langs, rest = parse_lang_label(rest, lineno)
            if langs is None:
                raise ExtractError(lineno, f"{name}: expected a language at {rest[:40]!r}")
            am = re.match(r"^: the (\w+) alone", rest)
            if am:
                if am.group(1) not in params:
                    raise ExtractError(lineno, f"{name}: unknown parameter {am.group(1)}")
                template = "{" + am.group(1) + "}"
                rest = rest[am.end():]
            else:
                if not rest.startswith(" "):
                    raise ExtractError(lineno, f"{name}: unreadable text at {rest[:40]!r}")
                template, rest = parse_expr(rest[1:], lineno, params)
            for lang in langs:
                self.set_text(name, lang, template, lineno)
            if rest.startswith("; "):
                rest = rest[2:]
                continue
            if rest in (".", ""):
                return
            raise ExtractError(lineno, f"{name}: unreadable after a text: {rest[:40]!r}")

    # --- document ---------------------------------------------------------------------------
    def run(self, lines):
        inside = False
        i = 0
        prose = []
        while i < len(lines):
            lineno = i + 1
            line = lines[i].rstrip("\n")
            if line.startswith("# "):
                following = lines[i + 1] if i + 1 < len(lines) else ""
                inside = following.startswith(SECTION_LINE)
                i += 1
                continue
            if not inside:
                i += 1
                continue
            if line.startswith("|"):
                header = split_row(line)
                sep = lines[i + 1].strip() if i + 1 < len(lines) else ""
                if header is None or not re.match(r"^\|(-+\|)+$", sep) or sep.count("|") != len(header) + 1:
                    raise ExtractError(lineno, "table without a header")
                rows = []
                j = i + 2
                while j < len(lines) and lines[j].startswith("|"):
                    cells = split_row(lines[j])
                    if cells is None or len(cells) != len(header):
                        raise ExtractError(j + 1, f"row with {len(cells) if cells else 0} cells, header has {len(header)}")
                    rows.append((j + 1, cells))
                    j += 1
                self.table(header, rows, prose[-3:])
                prose = []
                i = j
                continue
            if line.startswith("- "):
                self.bullet(lineno, line)
            prose.append((lineno, line))
            i += 1

    def finish(self):
        notes = self.notes
        for name, entry in notes.get("texts", {}).items():
            for lang, text in entry.items():
                if lang == "params":
                    continue
                self.set_text(name, LANG_CODES[lang], text, 0)
        for name, entry in notes.get("select", {}).items():
            rec = self.keys[name]
            rec["kind"] = "select"
            rec["fixedOutside"] = entry["chineseOnly"]
        # Shared texts: the target takes the source's text where the document gives the source.
        for alias in notes.get("shared", []):
            for lang in self.alias_langs(alias):
                src = self.keys[alias["from"]]["texts"].get(alias.get("fromLang", lang))
                if src is None:
                    continue
                self.set_text(alias["to"], lang, src, 0)
        for name, rec in self.keys.items():
            if rec["kind"] == "select":
                # Outside the two Chinese catalogues the text is fixed: one "other" case.
                for lang, text in list(rec["texts"].items()):
                    if lang not in ("zh", "zh_Hant") and isinstance(text, str):
                        rec["texts"][lang] = {"other": text}
        if self.fallbacks is None:
            raise ExtractError(0, "the list of Traditional Chinese fall-backs is missing")
        for name in self.fallbacks:
            if name not in self.keys:
                raise ExtractError(0, f"fall-back key {name} unknown")
        indices = sorted(self.core)
        if indices != list(range(len(indices))):
            raise ExtractError(0, "core rows are not numbered 0 to n-1")

    def alias_langs(self, alias):
        langs = alias.get("langs", LANGS)
        return [l for l in langs if l not in alias.get("except", [])]

    def output(self):
        keys = []
        for name in self.order:
            rec = self.keys[name]
            texts = {lang: rec["texts"][lang] for lang in LANGS if lang in rec["texts"]}
            out = {"key": name, "group": rec["group"], "kind": rec["kind"], "params": rec["params"],
                   "texts": texts}
            if "fixedOutside" in rec:
                out["chineseOnlyArgument"] = True
            keys.append(out)
        return {
            "languages": LANGS,
            "keys": keys,
            "zhHantFallbacks": self.fallbacks,
            "shared": self.notes.get("shared", []),
            "core": [self.core[i] for i in sorted(self.core)],
        }


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        lines = f.readlines()
    with open(argv[2], encoding="utf-8") as f:
        notes = json.load(f)
    ex = Extractor(notes)
    try:
        ex.run(lines)
        ex.finish()
    except ExtractError as e:
        print(f"{argv[1]}: {e}", file=sys.stderr)
        return 1
    data = json.dumps(ex.output(), ensure_ascii=False, indent=1) + "\n"
    with open(argv[3], "w", encoding="utf-8") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
