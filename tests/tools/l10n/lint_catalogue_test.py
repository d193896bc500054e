#!/usr/bin/env python3
"""The catalogue lint passes on the data and reports planted faults; the generator
stops on the broken ones, naming the language and the key. Our own keys live apart
from the extracted reference and reach every generated file.
Usage: lint_catalogue_test.py SOURCE_ROOT"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

root = sys.argv[1]
tool = os.path.join(root, "tools", "l10n", "lint_catalogue.py")
generator = os.path.join(root, "tools", "l10n", "generate_catalogue.py")
data = os.path.join(root, "app", "l10n", "data")


def lint(authored_dir):
    return subprocess.run([sys.executable, tool, os.path.join(data, "reference.json"), authored_dir,
                           os.path.join(data, "glossary.json")], capture_output=True, text=True)


real = lint(os.path.join(data, "authored"))
print(real.stdout.strip())
if real.returncode != 0 or "untranslated:" not in real.stdout:
    sys.exit("the catalogue data does not pass the lint")

planted = [  # (language, key, entry, what the report must say)
    ("de", "homeWait", {"text": "Bitte warten "}, "white space"),
    ("fr", "homeWait", {"text": "Patientez {s}"}, "unknown parameter {s}"),
    ("fr", "homeEmptyTitle", {"text": "Patientez {"}, "a brace that is no parameter"),
    ("ru", "coreFetchUnauthorized", {"text": "HTTP"}, "{code} 0 times"),
    ("ja", "coreOtherVpnTunnel", {"text": "{apps}"}, "{apps} 1 times, not 2"),
    ("ja", "trayOpenApp", {"text": "岫珀を開く"}, "Chinese product name"),
    ("ko", "homeWait", {"text": "잠시 기다려 주세요 好"}, "Han characters"),
    ("de", "homeWait", {"text": "Bitte warten", "untranslated": True}, "still untranslated"),
    ("fr", "homeEmptyHint", {"text": "Import one to choose a server and connect"}, "English text unchanged"),
    ("ru", "coreCoreMissing", {"text": "Файл отсутствует — переустановите Vantor."}, "no 'ядр'"),
    ("de", "coreCoreRefused", {"text": "Abgelehnt"}, "a fixed text under other"),
    ("es", "nativeWinCloseHintBody", {"text": "Sigue en segundo plano."}, "does not name"),
    ("de", "homeConnectedFor", {"text": "{duration}"}, "given by the reference"),
    ("zh_Hant", "commonOk", {"text": "知道了"}, "keeps the Simplified Chinese text"),
    ("ko", "diagCopied", {"text": "복사됨"}, "shares the text of another key"),
    ("ja", "coreKernelRejectNode", {"text": "コアがサーバーへの切り替えを拒否しました: {tag}"}, "half-width punctuation"),
    ("zh_Hant", "coreAndroidConfigEmpty", {"text": "設定沒產生出來,請重新整理訂閱後再試"}, "half-width punctuation"),
    ("ko", "coreCheckLineNoneAdvice", {"text": "먼저 「연결」 페이지에서 서버를 선택하세요."}, "「」 quotes in Korean"),
    ("ru", "coreInvalidRulePort", {"text": "Введите порт от 1–65535, например 443 или 8000-9000; несколько разделяйте знаком /"},
     "a dash between numbers"),
    ("en", "coreVpnPrepareInProgress", {"text": "The previous permission request hasn’t finished yet. Wait a moment, then tap connect."},
     "the Connect button in lower case"),
    ("pt", "coreAndroidNoConfig", {"text": "A configuração não chegou ao serviço de VPN. Toque em conectar de novo"},
     "the Connect button in lower case"),
]
failures = []
for lang, key, entry, message in planted:
    with tempfile.TemporaryDirectory() as tmp:
        authored = os.path.join(tmp, "authored")
        shutil.copytree(os.path.join(data, "authored"), authored)
        path = os.path.join(authored, lang + ".json")
        with open(path, encoding="utf-8") as f:
            texts = json.load(f)
        texts[key] = entry
        if key == "nativeWinCloseHintBody":
            texts["quitApp"] = {"text": "Salir de Vantor"}
        with open(path, "w", encoding="utf-8") as f:
            json.dump(texts, f, ensure_ascii=False)
        run = lint(authored)
        if run.returncode == 0 or message not in run.stdout:
            failures.append(f"{lang} {key}: expected '{message}' in:\n{run.stdout}")
        if message in ("unknown parameter {s}", "a brace that is no parameter", "{code} 0 times",
                       "a fixed text under other", "given by the reference"):
            gen = subprocess.run([sys.executable, generator, os.path.join(data, "reference.json"), authored,
                                  os.path.join(tmp, "out")], capture_output=True, text=True)
            if gen.returncode == 0 or f"{lang} {key}" not in gen.stderr:
                failures.append(f"{lang} {key}: the generator did not stop naming it:\n{gen.stderr}")

# The reference is the extractor's alone: a regenerated one, which knows nothing of our
# own keys, still gives a catalogue and a texts object that answer them.
with open(os.path.join(data, "reference.json"), encoding="utf-8") as f:
    reference = json.load(f)
with open(os.path.join(data, "own_keys.json"), encoding="utf-8") as f:
    own = json.load(f)
own_names = [k["key"] for k in own["keys"]]
if "aboutUpdatesNotConfigured" not in own_names:
    failures.append("own_keys.json: aboutUpdatesNotConfigured is not there")
in_both = sorted(set(own_names) & {k["key"] for k in reference["keys"]})
if in_both:
    failures.append(f"own keys written into the reference: {in_both}")
qml_generator = os.path.join(root, "tools", "l10n", "generate_qml_texts.py")
with tempfile.TemporaryDirectory() as tmp:
    gen = subprocess.run([sys.executable, generator, os.path.join(data, "reference.json"),
                          os.path.join(data, "authored"), tmp], capture_output=True, text=True)
    qml = subprocess.run([sys.executable, qml_generator, os.path.join(data, "reference.json"), tmp],
                         capture_output=True, text=True)
    if gen.returncode != 0 or qml.returncode != 0:
        failures.append(f"the generators failed on the data:\n{gen.stderr}{qml.stderr}")
    else:
        with open(os.path.join(tmp, "message_keys.cpp"), encoding="utf-8") as f:
            keys_source = f.read()
        with open(os.path.join(tmp, "core_text_rows.cpp"), encoding="utf-8") as f:
            rows_source = f.read()
        with open(os.path.join(tmp, "vantor_texts.h"), encoding="utf-8") as f:
            qml_header = f.read()
        for name in own_names:
            if f'u"{name}"' not in keys_source or f" {name}(" not in qml_header:
                failures.append(f"{name}: missing from the generated catalogue or texts object")
        for row in own["core"]:
            if f'u"{row["key"]}"' not in rows_source:
                failures.append(f"{row['key']}: no core row generated")
    # A key in both files is refused by every tool, naming it.
    with open(os.path.join(tmp, "reference.json"), "w", encoding="utf-8") as f:
        json.dump(dict(reference, keys=reference["keys"] + own["keys"][:1]), f, ensure_ascii=False)
    shutil.copy(os.path.join(data, "own_keys.json"), tmp)
    for tool_args in ([generator, os.path.join(tmp, "reference.json"), os.path.join(data, "authored"),
                       os.path.join(tmp, "out")],
                      [qml_generator, os.path.join(tmp, "reference.json"), os.path.join(tmp, "out")],
                      [tool, os.path.join(tmp, "reference.json"), os.path.join(data, "authored"),
                       os.path.join(data, "glossary.json")]):
        run = subprocess.run([sys.executable] + tool_args, capture_output=True, text=True)
        said = run.stdout + run.stderr
        if run.returncode == 0 or f"{own_names[0]}: in the reference and in own_keys.json" not in said:
            failures.append(f"{os.path.basename(tool_args[0])} took a key in both files:\n{said}")

for f in failures:
    print(f)
print(f"lint: {len(planted) - len(failures)} of {len(planted)} planted faults reported")
sys.exit(1 if failures else 0)
