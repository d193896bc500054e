#!/usr/bin/env python3
"""The extractor reads a sample document, gives the same bytes twice, and stops naming
the line at anything it cannot read. Usage: extract_texts_test.py SOURCE_ROOT"""
import json
import os
import subprocess
import sys
import tempfile

root = sys.argv[1]
tool = os.path.join(root, "tools", "l10n", "extract_texts.py")
sample_path = os.path.join(root, "tests", "data", "l10n", "texts_sample.md")
with open(sample_path, encoding="utf-8") as f:
    sample = f.read()
failures = []


def extract(document, notes="{}"):
    with tempfile.TemporaryDirectory() as tmp:
        doc = os.path.join(tmp, "doc.md")
        notes_path = os.path.join(tmp, "notes.json")
        out = os.path.join(tmp, "out.json")
        with open(doc, "w", encoding="utf-8") as f:
            f.write(document)
        with open(notes_path, "w", encoding="utf-8") as f:
            f.write(notes)
        run = subprocess.run([sys.executable, tool, doc, notes_path, out], capture_output=True, text=True)
        data = open(out, encoding="utf-8").read() if run.returncode == 0 else None
        return run, data


run, first = extract(sample)
if run.returncode != 0:
    sys.exit(f"the sample did not extract: {run.stderr}")
_, second = extract(sample)
if first != second:
    failures.append("two runs gave different bytes")
data = json.loads(first)
keys = {k["key"]: k for k in data["keys"]}
expected = {
    "homeWait": {"zh": "请稍候", "en": "Please wait"},
    "homeConnectedFor": {"zh": "连接时长 {duration}", "en": "Connected for {duration}",
                         "de": "{duration} (test)", "es": "{duration} (test)", "fr": "{duration} (test)"},
    "serverCount": {"en": {"one": "{count} server", "other": "{count} servers"},
                    "es": {"one": "{count} servidor", "other": "{count} servidores"},
                    "pt": {"one": "{count} servidor", "other": "{count} servidores"}},
    "coreFetchHttpStatus": {"zh": "订阅服务器返回 HTTP {code}", "en": "The subscription server returned HTTP {code}"},
    "coreUnknownReason": {"zh": "未知原因"},
}
for name, texts in expected.items():
    if keys.get(name, {}).get("texts") != texts:
        failures.append(f"{name}: {keys.get(name, {}).get('texts')} != {texts}")
if keys["serverCount"]["kind"] != "plural" or keys["serverCount"]["params"] != [{"name": "count", "type": "int"}]:
    failures.append(f"serverCount: {keys['serverCount']}")
if data["core"] != [
    {"index": 0, "key": "coreFetchHttpStatus", "source": "订阅服务器返回 HTTP {code}", "placeholders": ["code"],
     "translated": []},
    {"index": 1, "key": "coreUnknownReason", "source": "未知原因", "placeholders": [], "translated": []}]:
    failures.append(f"core rows: {data['core']}")

# Each broken line must stop the extractor with that line's number.
broken = [
    ('| `homeWait` | "请稍候" | "Please wait" | hint |', '| `homeWait` | "请稍候" | "Please wait" |'),
    ('| `homeWait` | "请稍候" | "Please wait" | hint |', '| `homeWait` | "请稍候" + | "Please wait" | hint |'),
    ('English "Connected for " + duration;', 'Englisch "Connected for " + duration;'),
    ('English "Connected for " + duration;', 'English "Connected for " + minutes;'),
    ('| English | count + " server" |', '| Engl. | count + " server" |'),
    ('| 1 | `coreUnknownReason` | "未知原因" | – |  |', '| 1 | `coreUnknownReason` | "未知{x}原因" | – |  |'),
    ('| Key | Simplified Chinese | English | Shown as |', '| Key | Simplified Chinese | Klingon | Shown as |'),
    ('"Please wait"', '"Please {wait}"'),
    ('- `homeConnectedFor`: Simplified Chinese', '- `homeConnectedFor`: Simplifed Chinese'),
]
for good, bad in broken:
    assert good in sample, good
    document = sample.replace(good, bad, 1)
    line = document.split("\n").index(next(l for l in document.split("\n") if bad.split("\n")[0] in l)) + 1
    run, _ = extract(document)
    if run.returncode == 0:
        failures.append(f"not stopped by: {bad}")
    elif f"line {line}:" not in run.stderr:
        failures.append(f"no line named for {bad}: {run.stderr}")

for f in failures:
    print(f)
print(f"extractor: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
