"""The Python module against the program: the same bytes, settings, steps, files, sweeps."""

import os
import signal
import subprocess
import threading

import numpy as np
import pytest

import kelvor

SOURCE = os.environ.get("KELVOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAM = os.environ.get("KELVOR_PROGRAM", "kelvor")
MSD = os.path.join(SOURCE, "examples", "mass_spring_damper.kel")
PLOT = os.path.join(SOURCE, "examples", "pendulum_phase_portrait.kel")

STOPS = """timing 1, 10;
d = 3 - _T_;
y = 1 / d;
print(_T_, y);
write(_T_, y): "y.dat";
end;
"""


def program(*args, cwd):
    """The program's console, status and files for a command line, in folder cwd."""
    p = subprocess.run([PROGRAM, "--batch", "--no-window", *args], cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env={**os.environ, "DISPLAY": ""})
    assert p.stderr == b""
    return p.stdout, p.returncode


def program_err(*args, text, cwd):
    """The program's status and standard error for a command line on a model text."""
    (cwd / args[-1]).write_text(text)
    p = subprocess.run([PROGRAM, "--batch", "--no-window", *args], cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return p.returncode, p.stderr


@pytest.fixture
def folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize("text", [
    "x = 1;\ny = x + ;\nend;\n",
    "x = inta(1: 0;\nend;\n",
    "x = y;\nz = w;\nend;\n",
    "averyveryverylongname = 1;\nwidth 20;\nx = ;\nend;\n",
    "x = 1;\n",
])
def test_reading_errors_are_those_of_errors_gnu(folder, text):
    (folder / "m.kel").write_text(text)
    p = subprocess.run([PROGRAM, "--batch", "--errors=gnu", "m.kel"], stdin=subprocess.DEVNULL,
                       capture_output=True, text=True)
    with pytest.raises(kelvor.ModelError) as e:
        kelvor.run("m.kel")
    got = []
    for m in e.value.messages:
        where = f"m.kel:{m.line}:{m.column}" if m.line else "m.kel"
        got.append(f"{where}: {m.kind}: {m.text}")
    assert got == p.stderr.splitlines()
    assert e.value.console == p.stdout and e.value.status == p.returncode == 1
    assert all(str(m) in str(e.value) for m in e.value.messages)


def test_warnings_of_a_model_that_runs(folder):
    r = kelvor.run(text="timing 1, 2;\naveryveryverylongname = 1;\nprint(averyveryverylongname);\nend;\n")
    assert r.ok and [(m.kind, m.line, m.text) for m in r.messages] == [
        ("warning", 2, "Identifier too long - extra ignored."), ("warning", 3, "Identifier too long - extra ignored.")]
    assert r.tables[0].columns == ["averyveryveryl" + "o"]


@pytest.mark.parametrize("path, error", [
    ("no_such.kel", FileNotFoundError),
    (".", IsADirectoryError),
])
def test_a_file_that_cannot_be_opened(folder, path, error):
    with pytest.raises(error):
        kelvor.run(path)


def test_console_tables_and_status_are_the_programs(folder):
    want, status = program(MSD, cwd=folder)
    r = kelvor.run(MSD)
    assert r.console_bytes == want and r.status == status == 0 and r.ok
    t = r.tables[0]
    assert t.kind == "print" and t.columns == ["_T_", "x", "v"] and t.data.shape == (21, 3)
    assert t["_T_"][-1] == 10.0 and t.final["x"] == t.data[-1, 1]
    assert list(t.frame.columns) == ["_T_", "x", "v"]
    assert "<table>" in r._repr_html_()


@pytest.mark.parametrize("settings, args", [
    ({"c": 0.8}, ["--set", "c=0.8"]),
    ({"c": "0.57", "k": 3}, ["--set", "c=0.57", "--set", "k=3"]),
    ({"c": 1e-3}, ["--set", "c=0.001"]),
])
def test_settings_are_the_command_lines(folder, settings, args):
    want, _ = program(*args, MSD, cwd=folder)
    assert kelvor.run(MSD, set=settings).console_bytes == want


def test_timing_is_the_command_lines(folder):
    want, _ = program("--timing", "0.05,3", MSD, cwd=folder)
    r = kelvor.run(MSD, timing=(0.05, 3))
    assert r.console_bytes == want and r.tables[0]["_T_"][-1] == 2.5


@pytest.mark.parametrize("settings, error", [
    ({"nothing": 1}, KeyError),
    ({"x": 1}, KeyError),
    ({"c": "1;"}, ValueError),
    ({"c": float("nan")}, ValueError),
    ({"c": [1]}, TypeError),
])
def test_bad_settings(folder, settings, error):
    with pytest.raises(error):
        kelvor.run(MSD, set=settings)


def test_a_stopped_run_keeps_its_rows(folder):
    r = kelvor.run(text=STOPS)
    assert r.stopped and r.status == 1
    assert r.stop_message == "Floating point error!" and r.stop_time == 3.0
    # The facts of --errors=gnu: the kind and the block, where its definition stands.
    assert (r.stop_fault, r.stop_block, r.stop_place) == ("division by zero", "y", (3, 1))
    _, err = program_err("--errors=gnu", "stops.kel", text=STOPS, cwd=folder)
    assert err == b'stops.kel:3:1: error: Floating point error! (division by zero in "y" at t = 3.000000000E+00)\n'
    assert list(r.tables[0]["_T_"]) == [0, 1, 2] and list(r.files["y.dat"]["y"]) == [1 / 3, 0.5, 1.0]
    with pytest.raises(kelvor.RunError) as e:
        kelvor.run(text=STOPS, check=True)
    assert e.value.message == "Floating point error!" and len(e.value.result.tables[0]) == 3
    assert 'division by zero in "y"' in str(e.value)
    for n in ("stops.kel", "y.dat"):
        os.remove(n)
    assert not os.listdir(folder)


@pytest.mark.parametrize("files", [False, True])
def test_files_only_when_asked(folder, files):
    want, _ = program(PLOT, cwd=folder)
    by_program = {n: (folder / n).read_bytes() for n in os.listdir(folder)}
    for n in by_program:
        os.remove(n)
    r = kelvor.run(PLOT, files=files)
    assert r.picture is not None and r.picture.png == by_program["pendulum_phase_portrait.png"]
    assert r.picture.pixels.shape == (480, 640) and r.picture.rgb.shape == (480, 640, 3)
    assert r.picture._repr_png_() == r.picture.png
    if files:
        assert r.console_bytes == want
        assert {n: (folder / n).read_bytes() for n in os.listdir(folder)} == by_program
    else:
        assert r.console_bytes == want.replace(b'Plot saved as "pendulum_phase_portrait.png".\n', b"")
        assert not os.listdir(folder)


def test_steps_give_the_whole_runs_values(folder):
    whole = kelvor.run(MSD)
    x = whole.tables[0]["x"]
    with kelvor.Stepper(MSD) as s:
        seen = []
        while not s.done:
            s.step(50 if s.steps else 1)
            seen.append((s.time, s["x"]))
        r = s.result()
    assert [v for _, v in seen] == list(x)
    assert [t for t, _ in seen] == list(whole.tables[0]["_T_"])
    assert r.console_bytes == whole.console_bytes and np.array_equal(r.tables[0].data, whole.tables[0].data)
    with kelvor.Stepper(MSD) as s:
        s.run_until(2.0)
        assert s.time == 2.0 and s["x"] == x[4]
        s.set("F", 1)
        after = s.run()
    assert np.array_equal(after.tables[0].data[:5], whole.tables[0].data[:5])
    assert after.tables[0]["x"][-1] != x[-1]


def test_one_model_at_a_time(folder):
    with kelvor.Stepper(MSD) as s:
        s.step(3)
        with pytest.raises(kelvor.BusyError, match="one model at a time per process"):
            kelvor.run(MSD)
        errors = []
        t = threading.Thread(target=lambda: errors.append(pytest.raises(kelvor.BusyError, kelvor.run, MSD)))
        t.start()
        t.join()
        assert errors
        assert s.run().ok
    assert kelvor.run(MSD).ok


def test_ctrl_c_stops_a_long_run(folder):
    model = "timing 1, 1e12;\nx = inta(1): 0;\nwrite(x): \"x.dat\": 1000000;\nend;\n"
    main = threading.get_ident()
    sender = threading.Thread(target=lambda: signal.pthread_kill(main, signal.SIGINT))
    with pytest.raises(KeyboardInterrupt):
        sender.start()
        kelvor.run(text=model, files=True)
    sender.join()
    rows = (folder / "x.dat").read_text().splitlines()[3:] if (folder / "x.dat").exists() else []
    assert rows == [f"{1e6 * k: .9E}  " for k in range(len(rows))]
    assert kelvor.run(MSD).ok


def test_help_explains_run():
    assert "set:" in kelvor.run.__doc__ and "FileNotFoundError" in kelvor.run.__doc__
    assert kelvor.run.__annotations__["return"] in (kelvor.Result, "Result")


GRID = {"c": [0.2, 0.4, 0.8], "k": [2, 4]}


def cli_finals(folder):
    out = []
    for c in GRID["c"]:
        for k in GRID["k"]:
            text, _ = program("--set", f"c={c}", "--set", f"k={k}", MSD, cwd=folder)
            out.append(text)
    return out


def test_sweep_in_local_processes_is_the_cli(folder):
    s = kelvor.sweep(MSD, GRID, workers=2)
    assert [p for p in s.points] == [{"c": c, "k": k} for c in GRID["c"] for k in GRID["k"]]
    assert [r.console_bytes for r in s] == cli_finals(folder)
    f = s.final("x", "v")
    assert list(f.columns) == ["c", "k", "x", "v", "status"] and len(f) == 6
    assert f["x"].tolist() == [r.tables[0]["x"][-1] for r in s]


def test_sweep_on_a_dask_cluster_is_the_local_one(folder):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address="127.0.0.1:0") as cluster, distributed.Client(cluster) as client:
        on_cluster = kelvor.sweep(MSD, GRID, client=client)
        pids = set(client.run(os.getpid).values())
    local = kelvor.sweep(MSD, GRID, workers=2)
    assert len(pids) == 2 and os.getpid() not in pids
    assert [r.console_bytes for r in on_cluster] == [r.console_bytes for r in local] == cli_finals(folder)
    assert on_cluster.final().equals(local.final())


def test_sweep_of_given_points_and_a_model_with_errors(folder):
    s = kelvor.sweep(text=STOPS.replace("3 - _T_", "c - _T_").replace("timing", "c = 3;\ntiming"),
                     points=[{"c": 20}, {"c": 2}])
    assert [r.ok for r in s] == [True, False] and s[1].stop_time == 2.0
    with pytest.raises(kelvor.ModelError):
        kelvor.sweep(text="x = ;\nend;\n", grid={"x": [1]})


def test_sweep_writes_each_runs_files_in_a_folder_of_its_own(folder):
    model = folder / "y.kel"
    model.write_text(STOPS.replace("timing 1, 10;", "c = 3;\ntiming 1, 2;").replace("3 - _T_", "c - _T_"))
    s = kelvor.sweep(model, {"c": [5, 7]}, workers=2, output_dir=folder / "runs")
    for i, c in enumerate([5, 7]):
        program("--output-dir", f"cli{i}", "--set", f"c={c}", str(model), cwd=folder)
        assert (folder / "runs" / str(i) / "y.dat").read_bytes() == (folder / f"cli{i}" / "y.dat").read_bytes()
    assert [r.ok for r in s] == [True, True]
