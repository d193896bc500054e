#!/usr/bin/env python3
"""Adds an "untranslated" entry to app/l10n/data/authored/<language>.json for every key
that no catalogue text answers yet: the English text, or the Chinese where there is no
English. Entries still marked "untranslated" take the current seed; other authored
entries stay as they are.

Usage: seed_authored.py REFERENCE AUTHORED_DIR
"""
import json
import os
import sys

import catalogue_data as cd


def main(argv):
    reference, authored = cd.load(argv[1], argv[2])
    keys = {k["key"]: k for k in reference["keys"]}
    links, fallbacks = cd.derived(reference)
    # English first: the other languages are seeded from it.
    for lang in ["en"] + [l for l in cd.LANGS if l not in ("zh", "en")]:
        for name, rec in keys.items():
            current = authored[lang].get(name)
            if lang in rec["texts"] or (current and not current.get("untranslated")) or (name, lang) in links:
                continue
            if lang == "zh_Hant" and name in fallbacks:
                continue
            seed = rec["texts"].get("en") or authored["en"].get(name, {}).get("text") or rec["texts"]["zh"]
            if rec["kind"] == "select" and lang in cd.CHINESE:
                seed = rec["texts"]["zh"]
            authored[lang][name] = {"text": seed, "untranslated": True}
        path = os.path.join(argv[2], lang + ".json")
        with open(path, "w", encoding="utf-8") as f:
            f.write(json.dumps(authored[lang], ensure_ascii=False, indent=1, sort_keys=True) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
