"""Fixtures: the command-line tool, generated recordings and databases
enrolled by the tool.

TARVEX_TOOL names the tool (CTest sets it to the build's); without it the
tool is looked up on PATH. TARVEX_LIBRARY (set by CTest) names the library
the package loads."""
from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import voices  # noqa: E402


@pytest.fixture(scope="session")
def tool() -> str:
    path = os.environ.get("TARVEX_TOOL") or shutil.which("tarvex")
    if not path:
        pytest.fail("the command-line tool is needed: set TARVEX_TOOL or put tarvex on PATH")
    return path


@pytest.fixture(scope="session")
def run_tool(tool):
    """Runs `tarvex ARGS...` and returns (exit code, stdout, stderr)."""

    def run(*args, cwd=None):
        p = subprocess.run([tool, *map(str, args)], capture_output=True, text=True, cwd=cwd)
        return p.returncode, p.stdout, p.stderr

    return run


@pytest.fixture(scope="session")
def tool_json(run_tool):
    """Runs a tool command with --format json; its rows and stderr."""

    def run(*args, expect=(0,)):
        rc, out, err = run_tool(*args, "--format", "json")
        assert rc in expect, err
        return json.loads(out), err

    return run


@pytest.fixture(scope="session")
def sounds(tmp_path_factory) -> dict:
    """Enrollment recordings of six voices and test clips of them."""
    folder = str(tmp_path_factory.mktemp("sounds"))
    return {"enroll": voices.enrollment(folder), "clips": voices.clips(folder, 200), "folder": folder}


@pytest.fixture(scope="session")
def tool_db(tmp_path_factory, sounds, run_tool) -> str:
    """A database of the six voices enrolled by the tool (read-only for tests)."""
    folder = tmp_path_factory.mktemp("tooldb")
    db = str(folder / "voices.db")
    for name, path in sounds["enroll"].items():
        rc, _, err = run_tool("enroll", db, name, path)
        assert rc == 0, err
    return db
