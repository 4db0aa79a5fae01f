"""Where the module finds the shared library: the override, next to itself, the loader."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict, Optional

import dataaccess

PROBE = "import dataaccess; print(dataaccess.LIBRARY_PATH); print(dataaccess.version())"


def _import_in_child(python_path: Path, extra: Dict[str, Optional[str]]):
    """Imports the module found through python_path alone, in a fresh interpreter (run in
    python_path, as "-c" puts the working folder first on the path)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DATAACCESS_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(python_path)
    env.update({k: v for k, v in extra.items() if v is not None})
    return subprocess.run([sys.executable, "-c", PROBE], capture_output=True, text=True,
                          timeout=60, env=env, cwd=python_path)


def test_library_is_found_by_override_place_and_loader(tmp_path: Path) -> None:
    package = Path(dataaccess.__file__).parent
    library = Path(dataaccess.LIBRARY_PATH)
    assert library.is_file() and library.name == "libDataAccess.so.1"

    # Next to the module: the place recorded when it was built.
    here = _import_in_child(package.parent, {})
    assert here.returncode == 0, here.stderr
    assert here.stdout.splitlines() == [str(library), dataaccess.version()]

    # The override wins, and a wrong one is an error rather than a silent fallback.
    copy = tmp_path / "override" / "libDataAccess.so.1"
    copy.parent.mkdir()
    shutil.copyfile(library, copy)
    chosen = _import_in_child(package.parent, {"DATAACCESS_LIBRARY": str(copy)})
    assert chosen.returncode == 0, chosen.stderr
    assert chosen.stdout.splitlines()[0] == str(copy)
    wrong = _import_in_child(package.parent, {"DATAACCESS_LIBRARY": str(tmp_path / "none.so")})
    assert wrong.returncode != 0 and "none.so" in wrong.stderr

    # A copy of the module with no library at its recorded place asks the system's loader.
    moved = tmp_path / "moved"
    shutil.copytree(package, moved / "dataaccess")
    (moved / "dataaccess" / "_location.py").write_text(
        'LIBRARY_DIR = "missing"\nLIBRARY_NAME = "libDataAccess.so.1"\n')
    loader = _import_in_child(moved, {"LD_LIBRARY_PATH": str(library.parent)})
    assert loader.returncode == 0, loader.stderr
    assert loader.stdout.splitlines()[0] == "libDataAccess.so.1"
    unfound = _import_in_child(moved, {})
    assert unfound.returncode != 0 and "libDataAccess.so.1" in unfound.stderr
