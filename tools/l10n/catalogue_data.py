"""The texts of every catalogue: the reference texts, our own authored texts and
the shared texts, merged and checked. Used by the generator, the seeder and the lint."""
import json
import os
import re

LANGS = ["zh", "zh_Hant", "en", "ja", "ko", "de", "es", "fr", "pt", "ru"]
CHINESE = ("zh", "zh_Hant")
PARAM_RE = re.compile(r"\{(\w+)\}")


class DataError(Exception):
    pass


def load(reference_path, authored_dir):
    with open(reference_path, encoding="utf-8") as f:
        reference = json.load(f)
    authored = {}
    for lang in LANGS:
        path = os.path.join(authored_dir, lang + ".json")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                authored[lang] = json.load(f)
        else:
            authored[lang] = {}
    return reference, authored


def alias_langs(alias):
    langs = alias.get("langs", LANGS)
    return [l for l in langs if l not in alias.get("except", [])]


def derived(reference):
    """(key, lang) pairs whose text comes from another key or another language."""
    out = {}
    for alias in reference["shared"]:
        for lang in alias_langs(alias):
            out[(alias["to"], lang)] = (alias["from"], alias.get("fromLang", lang))
    fallbacks = set(reference["zhHantFallbacks"])
    return out, fallbacks


def merge(reference, authored):
    """Returns (texts, untranslated): texts[lang][key] is a template, a dict of plural
    forms or a select's {"other": ...}; untranslated[lang] the keys still marked so.

    zh_Hant omits its fall-backs (they come from zh); pt_BR is pt."""
    keys = {k["key"]: k for k in reference["keys"]}
    links, fallbacks = derived(reference)
    texts = {lang: {} for lang in LANGS}
    untranslated = {lang: set() for lang in LANGS}
    for lang in LANGS:
        for name, entry in authored[lang].items():
            if name not in keys:
                raise DataError(f"authored {lang}: unknown key {name}")
            if lang in keys[name]["texts"]:
                raise DataError(f"authored {lang}: {name} is given by the reference texts")
            if (name, lang) in links:
                raise DataError(f"authored {lang}: {name} shares the text of another key")
            if lang == "zh_Hant" and name in fallbacks:
                raise DataError(f"authored zh_Hant: {name} keeps the Simplified Chinese text")
            texts[lang][name] = entry["text"]
            if entry.get("untranslated"):
                untranslated[lang].add(name)
        for name, rec in keys.items():
            if lang in rec["texts"]:
                if lang == "zh_Hant" and name in fallbacks:
                    if rec["texts"][lang] != rec["texts"]["zh"]:
                        raise DataError(f"{name}: the zh_Hant fall-back differs from zh")
                    continue
                texts[lang][name] = rec["texts"][lang]
    # Shared texts, until nothing changes (a source may itself be shared).
    changed = True
    while changed:
        changed = False
        for (name, lang), (src, src_lang) in links.items():
            value = texts[src_lang].get(src)
            if value is None:
                continue
            if texts[lang].get(name) != value:
                texts[lang][name] = value
                if src in untranslated[src_lang]:
                    untranslated[lang].add(name)
                else:
                    untranslated[lang].discard(name)
                changed = True
    for lang in LANGS:
        for name in keys:
            if lang == "zh_Hant" and name in fallbacks:
                continue
            if name not in texts[lang]:
                raise DataError(f"{lang}: no text for {name}")
    return texts, untranslated


def params_of(template):
    return PARAM_RE.findall(template)


def forms_of(value):
    """The templates of one text: a plain template, or the forms of a plural or select."""
    return list(value.values()) if isinstance(value, dict) else [value]
