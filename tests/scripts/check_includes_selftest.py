#!/usr/bin/env python3
"""The include check passes on the tree and fails on a planted wrong-way include."""
import os
import shutil
import subprocess
import sys
import tempfile

root = sys.argv[1]
check = os.path.join(root, "scripts", "check-includes")

real = subprocess.run([sys.executable, check, root], capture_output=True, text=True)
if real.returncode != 0:
    print(real.stdout)
    sys.exit("the tree has wrong-way includes")

cases = [
    ("app/core/model/planted.h", '#include "core/storage/state_store.h"\n'),
    ("app/core/config/planted.cpp", '#include "platform/desktop/core_cli.h"\n'),
    ("channels/planted.cpp", '#include "core/model/time_point.h"\n'),
    ("base/async/planted.h", '#include "channels/value.h"\n'),
    ("host/planted.cpp", '#include "core/model/time_point.h"\n'),
    ("uiengine/planted.h", '#include "core/model/time_point.h"\n'),
    ("app/platform/planted.cpp", '#include "uiengine/window_plugin.h"\n'),
    ("host/common/planted.cpp", '#include "host/bridge/pipe_client.h"\n'),
    ("host/sysproxy/planted.h", '#include "host/fastmode/fast_mode_files.h"\n'),
    ("host/shell/planted.cpp", '#include "host/channel/channel_module.h"\n'),
    ("host/os/linux/planted.cpp", '#include "host/common/text_convert.h"\n'),
]
# Includes that go the right way between the host's floors pass.
allowed = [
    ("host/channel/planted.cpp", '#include "host/shell/tray_channel.h"\n#include "host/netprobe/adapter_rules.h"\n'),
    ("host/program/planted.cpp", '#include "host/channel/channel_module.h"\n'),
    ("host/fastmode/planted.cpp", '#include "host/common/quit_gate.h"\n#include "host/sysproxy/proxy_text.h"\n'),
]
for path, line in cases:
    with tempfile.TemporaryDirectory() as tmp:
        full = os.path.join(tmp, path)
        os.makedirs(os.path.dirname(full))
        with open(full, "w") as f:
            f.write(line)
        planted = subprocess.run([sys.executable, check, tmp], capture_output=True, text=True)
        if planted.returncode == 0 or path not in planted.stdout:
            sys.exit(f"planted include in {path} was not caught:\n{planted.stdout}")
for path, line in allowed:
    with tempfile.TemporaryDirectory() as tmp:
        full = os.path.join(tmp, path)
        os.makedirs(os.path.dirname(full))
        with open(full, "w") as f:
            f.write(line)
        planted = subprocess.run([sys.executable, check, tmp], capture_output=True, text=True)
        if planted.returncode != 0:
            sys.exit(f"a right-way include in {path} was refused:\n{planted.stdout}")
print("include check: passes on the tree, catches", len(cases), "planted includes")
