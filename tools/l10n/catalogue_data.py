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


OWN_KEYS = "own_keys.json"


def load_reference(reference_path):
    """The reference texts with our own keys and core rows (own_keys.json beside the
    reference, which the extractor never writes) added after its own."""
    with open(reference_path, encoding="utf-8") as f:
        reference = json.load(f)
    own_path = os.path.join(os.path.dirname(reference_path), OWN_KEYS)
    if not os.path.exists(own_path):
        return reference
    with open(own_path, encoding="utf-8") as f:
        own = json.load(f)
    names = {k["key"] for k in reference["keys"]}
    for rec in own.get("keys", []):
        if rec["key"] in names:
            raise DataError(f"{rec['key']}: in the reference and in {OWN_KEYS}")
        names.add(rec["key"])
        reference["keys"].append(rec)
    sources = {row["source"] for row in reference["core"]}
    for row in own.get("core", []):
        if row["source"] in sources:
            raise DataError(f"{row['key']}: its source is in the reference and in {OWN_KEYS}")
        if row["key"] not in names:
            raise DataError(f"{row['key']}: a core row without a key")
        sources.add(row["source"])
        reference["core"].append(dict(row, index=len(reference["core"])))
    return reference


def load(reference_path, authored_dir):
    reference = load_reference(reference_path)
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
                raise DataError(f"{lang} {name}: authored for a key that does not exist")
            if lang in keys[name]["texts"]:
                raise DataError(f"{lang} {name}: authored, but given by the reference texts")
            if (name, lang) in links:
                raise DataError(f"{lang} {name}: authored, but shares the text of another key")
            if lang == "zh_Hant" and name in fallbacks:
                raise DataError(f"zh_Hant {name}: authored, but keeps the Simplified Chinese text")
            texts[lang][name] = entry["text"]
            if entry.get("untranslated"):
                untranslated[lang].add(name)
        for name, rec in keys.items():
            if lang in rec["texts"]:
                if lang == "zh_Hant" and name in fallbacks:
                    if rec["texts"][lang] != rec["texts"]["zh"]:
                        raise DataError(f"zh_Hant {name}: the fall-back differs from zh")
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
                raise DataError(f"{lang} {name}: no text")
    return texts, untranslated


def params_of(template):
    return PARAM_RE.findall(template)


def forms_of(value):
    """The templates of one text: a plain template, or the forms of a plural or select."""
    return list(value.values()) if isinstance(value, dict) else [value]


TWICE = {"coreOtherVpnTunnel", "coreOtherVpnTunnelQuick"}
PLURAL_FORMS = ("one", "few", "many", "other")
_BRACE_RE = re.compile(r"[{}]")


def structure_problems(reference, texts):
    """What makes a text unusable for the generator: a form that is missing or unknown,
    a parameter missing, repeated or unknown, a brace that is no parameter, an empty text.
    Returns "<language> <key>: <problem>" lines."""
    keys = {k["key"]: k for k in reference["keys"]}
    problems = []
    for lang in LANGS:
        for name, value in texts[lang].items():
            rec = keys[name]
            where = f"{lang} {name}"
            params = [p["name"] for p in rec["params"]]
            if rec["kind"] == "plural":
                if not isinstance(value, dict) or "other" not in value or any(f not in PLURAL_FORMS for f in value):
                    problems.append(f"{where}: plural forms must be some of {', '.join(PLURAL_FORMS)}, with other")
                    continue
            elif rec["kind"] == "select" and lang not in CHINESE:
                if not isinstance(value, dict) or list(value) != ["other"]:
                    problems.append(f"{where}: a fixed text under other is expected")
                    continue
            elif not isinstance(value, str):
                problems.append(f"{where}: a text is expected")
                continue
            fixed = rec["kind"] == "select" and lang not in CHINESE
            for form, template in (value.items() if isinstance(value, dict) else [("text", value)]):
                at = where + ("" if form == "text" else f" ({form})")
                if not isinstance(template, str) or not template:
                    problems.append(f"{at}: empty")
                    continue
                if _BRACE_RE.search(PARAM_RE.sub("", template)):
                    problems.append(f"{at}: a brace that is no parameter")
                for p in params_of(template):
                    if p not in params:
                        problems.append(f"{at}: unknown parameter {{{p}}}")
                for p in params:
                    n = params_of(template).count(p)
                    want = 0 if fixed else 2 if name in TWICE else 1
                    if form == "one" and n == 0 and rec["kind"] == "plural":
                        continue  # a fixed singular ("1 hour")
                    if n != want:
                        problems.append(f"{at}: {{{p}}} {n} times, not {want}")
                if not params and template != template.strip():
                    problems.append(f"{at}: white space around the text")
    return problems
