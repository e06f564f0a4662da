"""Every Python block of the chapter "Kelvor from Python" (docs/python.md) runs as shown,
in order, in a folder holding the examples; the one that needs a cluster's scheduler
aside."""

import os
import re
import shutil

import pytest

SOURCE = os.environ.get("KELVOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def test_the_chapters_python_runs(tmp_path, monkeypatch):
    pytest.importorskip("matplotlib")
    pytest.importorskip("pandas")
    with open(os.path.join(SOURCE, "docs", "python.md"), encoding="utf-8") as f:
        blocks = re.findall(r"^```python\n(.*?)^```", f.read(), re.S | re.M)
    shutil.copytree(os.path.join(SOURCE, "examples"), tmp_path / "examples")
    monkeypatch.chdir(tmp_path)
    scope = {}
    for code in blocks:
        if "scheduler.example.org" in code:
            continue
        exec(compile(code, "docs/python.md", "exec"), scope)
    assert (tmp_path / "damping_sweep.png").stat().st_size > 0
    assert list(scope["final"]["c"]) == scope["dampings"]
