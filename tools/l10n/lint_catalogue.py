#!/usr/bin/env python3
"""Checks every catalogue: the structure the generator needs, the shared texts, the
close hints naming the quit command, nothing left "untranslated", no longer text
copied from English (de, es, fr, pt, ru) unless the glossary allows it, no Han
characters outside Chinese and Japanese, the glossary's words wherever the
Simplified Chinese text uses its terms, and the typography a native reader expects
of our own texts: full-width punctuation beside CJK characters (ja, zh_Hant), no
「」 in Korean, a range after a preposition written out in words ("from 1 to 9",
not "from 1–9"), and the Connect button named with its capital.

Usage: lint_catalogue.py REFERENCE AUTHORED_DIR GLOSSARY
Exit status 1 on any finding.
"""
import json
import re
import sys

import catalogue_data as cd

HAN_RE = re.compile(r"[\u3400-\u4dbf\u4e00-\u9fff]")
LATIN_SCRIPT = ("de", "es", "fr", "pt", "ru")


CJK = r"[\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef\u3000-\u303f]"
# A half-width , : ( ) touching a CJK character, or ": " after one.
HALF_WIDTH_IN_CJK_RE = re.compile(rf"{CJK}[,:()]|[,:()]{CJK}")
# "from 1–65535": the dash stands where the language has a word.
DASHED_RANGE_RE = re.compile(r"\b(?:from|von|de|desde|от)\s+\d[\d.,]*\s*–\s*\d", re.IGNORECASE)
# The Connect button named in running text, written in lower case.
LOWER_CASE_CONNECT_RE = {
    "en": re.compile(r"\b(?:tap|click|press) connect\b", re.IGNORECASE),
    "pt": re.compile(r"\b(?:toque|clique) em conectar\b", re.IGNORECASE),
    "es": re.compile(r"\b(?:toca|tocar|pulsa) conectar\b", re.IGNORECASE),
    "de": re.compile(r"\bauf verbinden\b"),
}


def typography_checks(lang, name, template, problems):
    """Typography of our own texts, found mechanically."""
    bare = cd.PARAM_RE.sub("x", template)
    if lang in ("ja", "zh_Hant") and HALF_WIDTH_IN_CJK_RE.search(bare):
        problems.append(f"{lang} {name}: half-width punctuation beside CJK text")
    if lang == "ko" and ("「" in template or "」" in template):
        problems.append(f"{lang} {name}: 「」 quotes in Korean")
    if DASHED_RANGE_RE.search(template):
        problems.append(f"{lang} {name}: a dash between numbers where a word belongs")
    rule = LOWER_CASE_CONNECT_RE.get(lang)
    if rule:
        for m in rule.finditer(template):
            word = m.group(0).split()[-1]
            if word[0].islower():
                problems.append(f"{lang} {name}: the Connect button in lower case")
                break


def language_checks(lang, texts, untranslated, reference, glossary, problems):
    """The rules every language's own texts meet."""
    english = texts["en"]
    allowed = set(glossary.get("sameAsEnglish", []))
    for name in untranslated[lang]:
        problems.append(f"{lang} {name}: still untranslated")
    keys = {k["key"]: k for k in reference["keys"]}
    for name, value in texts[lang].items():
        own = lang not in keys[name]["texts"]
        for template in cd.forms_of(value):
            if own and lang in LATIN_SCRIPT and name in english:
                same = cd.forms_of(english[name])
                if template in same and len(cd.PARAM_RE.sub("x", template).split()) >= 3 and template not in allowed:
                    problems.append(f"{lang} {name}: the English text unchanged")
            if lang not in ("zh_Hant", "ja") and name not in ("appName", "appNameShort") and HAN_RE.search(
                    cd.PARAM_RE.sub("", template)):
                problems.append(f"{lang} {name}: Han characters")
            if own:
                typography_checks(lang, name, template, problems)
            if lang not in cd.CHINESE and "岫珀" in template and name not in ("appName", "appNameShort"):
                problems.append(f"{lang} {name}: the Chinese product name outside the Chinese catalogues")
        source = texts["zh"][name] if name in texts["zh"] else None
        if source is None or not isinstance(source, str) or not own:
            continue
        for term, stems in glossary["terms"].items():
            stem = stems.get(lang)
            if stem and term in source and not any(stem.lower() in t.lower() for t in cd.forms_of(value)):
                problems.append(f"{lang} {name}: no {stem!r} for {term}")


def main(argv):
    try:
        reference, authored = cd.load(argv[1], argv[2])
        texts, untranslated = cd.merge(reference, authored)
    except cd.DataError as e:
        print(f"catalogue data: {e}")
        return 1
    with open(argv[3], encoding="utf-8") as f:
        glossary = json.load(f)
    problems = []
    for lang in cd.LANGS:
        if lang != "zh":
            language_checks(lang, texts, untranslated, reference, glossary, problems)
    problems += cd.structure_problems(reference, texts)
    for lang in cd.LANGS:
        hint = texts[lang].get("nativeWinCloseHintBody")
        if hint and texts[lang]["quitApp"] not in hint:
            problems.append(f"{lang} nativeWinCloseHintBody: does not name {texts[lang]['quitApp']!r}")
    for alias in reference["shared"]:
        for lang in cd.alias_langs(alias):
            a = texts[lang].get(alias["to"])
            b = texts[alias.get("fromLang", lang)].get(alias["from"])
            if a != b:
                problems.append(f"{lang} {alias['to']}: differs from {alias['from']}")
    for name in reference["zhHantFallbacks"]:
        if name in texts["zh_Hant"]:
            problems.append(f"zh_Hant {name}: has a text of its own")
    for p in problems:
        print(p)
    total = sum(len(u) for u in untranslated.values())
    print("untranslated: " + ", ".join(f"{lang} {len(untranslated[lang])}" for lang in cd.LANGS) + f"; {total} in all")
    print(f"catalogue lint: {len(problems)} finding(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
