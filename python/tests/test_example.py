"""The README's Python example, run as a user would run it."""

import os
import subprocess
import sys
from pathlib import Path

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "python" / "device_info.py"


def test_readme_example_prints_the_reply(service_url: str, refused_url: str) -> None:
    ran = subprocess.run([sys.executable, str(EXAMPLE), service_url], capture_output=True,
                         text=True, timeout=60, env=os.environ)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.startswith("HTTP 200, ")
    assert '"query": "deviceSerial=C123&channel=1"' in ran.stdout

    failed = subprocess.run([sys.executable, str(EXAMPLE), refused_url], capture_output=True,
                            text=True, timeout=60, env=os.environ)
    assert failed.returncode == 1
    assert "failed with 1: curl code 7" in failed.stderr
