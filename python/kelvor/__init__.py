"""Kelvor from Python: run block-diagram models and take their results as arrays.

A model runs as the program ``kelvor`` runs it, with the same console text, tables and
data files, but reads no keys and never waits. By default nothing is written to disk:
every print table and every write file comes back as a :class:`Table` of full-precision
values, and the plot's picture as a :class:`Picture`.

    >>> import kelvor
    >>> r = kelvor.run("examples/mass_spring_damper.kel", set={"c": 0.8})
    >>> r.tables[0].columns
    ['_T_', 'x', 'v']
    >>> r.tables[0]["x"][-1]          # x at the end time

:func:`run` runs a model to its end, :class:`Stepper` runs it step by step, and
:func:`sweep` runs many settings of one model in worker processes, on this machine or
on a Dask cluster.

One model runs at a time in a process (the engine's tables are the process's): a second
one started while another is open raises :class:`BusyError`. Sweeps run their models in
other processes.
"""

from __future__ import annotations

import base64
import html
import itertools
import math
import os
import threading
from typing import Any, Dict, Iterable, Iterator, List, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

from . import _kelvor

__version__: str = _kelvor.version
__all__ = [
    "run", "Stepper", "sweep", "Result", "Table", "Picture", "Message", "Sweep",
    "KelvorError", "ModelError", "RunError", "BusyError", "PALETTE",
]

_C = _kelvor.codes
#: Red, green and blue of the screen's 16 colours, a (16, 3) array of uint8.
PALETTE: np.ndarray = _kelvor.palette

PathLike = Union[str, "os.PathLike[str]"]
Number = Union[int, float, str]


# ---- Errors ---------------------------------------------------------------------------

class KelvorError(Exception):
    """Something Kelvor refused or could not do; the text says what."""


class BusyError(KelvorError, RuntimeError):
    """Another model holds this process's engine (one model at a time per process)."""


class ModelError(KelvorError):
    """The model was read with errors and cannot run.

    ``messages`` holds every error and warning with its line and column, ``console``
    the console text as the program shows it.
    """

    def __init__(self, text: str, messages: List["Message"], console: str, status: int):
        lines = [text] + [f"  {m}" for m in messages]
        super().__init__("\n".join(lines))
        self.messages = messages
        self.console = console
        self.status = status


class RunError(KelvorError):
    """A run stopped before its end time (raised only with ``check=True``).

    ``result`` is the :class:`Result` with the rows shown until the stop;
    ``message`` and ``time`` say why and when.
    """

    def __init__(self, result: "Result"):
        why = result.stop_message or "stopped"
        if result.stop_fault:
            where = f' in "{result.stop_block}"' if result.stop_block else ""
            why += f" ({result.stop_fault}{where})"
        super().__init__(f"the run stopped at t = {result.stop_time:g}: {why}")
        self.result = result
        self.message = result.stop_message
        self.time = result.stop_time


class Message(NamedTuple):
    """An error or a warning of reading, as the console reports it."""

    kind: str      #: "error" or "warning"
    line: int      #: the line of the pointer, from 1; 0 for an error without a place
    column: int    #: the column of the pointer's arrow, from 1; 0 without a place
    text: str      #: the message, as the console says it

    def __str__(self) -> str:
        where = f"line {self.line}, column {self.column}: " if self.line else ""
        return f"{where}{self.kind}: {self.text}"


# ---- Results --------------------------------------------------------------------------

class Table:
    """One print table or write file: column names and rows of full-precision values.

    ``data`` is a (rows, columns) float array; ``t["x"]`` is the column x; ``frame``
    is a pandas DataFrame where pandas is installed.
    """

    def __init__(self, kind: str, file: str, columns: List[str], data: np.ndarray):
        self.kind = kind          #: "print" (a console table) or "write" (a data file)
        self.file = file          #: the data file's name in the model, "" for print
        self.columns = columns    #: the column names, as in the header
        self.data = data          #: rows x columns float64 array

    def __len__(self) -> int:
        return int(self.data.shape[0])

    def __getitem__(self, column: Union[str, int]) -> np.ndarray:
        if isinstance(column, str):
            if column not in self.columns:
                raise KeyError(f"no column {column!r}: the columns are {self.columns}")
            column = self.columns.index(column)
        return self.data[:, column]

    @property
    def final(self) -> Dict[str, float]:
        """Each column's value in the last row (empty when the table has no row)."""
        if len(self) == 0:
            return {}
        return {c: float(v) for c, v in zip(self.columns, self.data[-1])}

    @property
    def frame(self):
        """The table as a pandas DataFrame (needs pandas)."""
        import pandas
        return pandas.DataFrame(self.data, columns=self.columns)

    def __repr__(self) -> str:
        where = f" {self.file!r}" if self.file else ""
        return f"<kelvor.Table {self.kind}{where}: {len(self)} rows of {self.columns}>"

    def _repr_html_(self) -> str:
        head = "".join(f"<th>{html.escape(c)}</th>" for c in self.columns)
        shown = self.data if len(self) <= 20 else np.vstack([self.data[:10], self.data[-10:]])
        rows = []
        for k, row in enumerate(shown):
            if len(self) > 20 and k == 10:
                rows.append(f"<tr><td colspan='{len(self.columns)}'>… {len(self) - 20} rows …</td></tr>")
            rows.append("<tr>" + "".join(f"<td>{v:.9E}</td>" for v in row) + "</tr>")
        title = f"{self.kind} {html.escape(self.file)}".strip()
        return f"<table><caption>{title}</caption><tr>{head}</tr>{''.join(rows)}</table>"


class Picture:
    """The plot's 640 x 480 screen, as the program saves it.

    ``pixels`` holds colour numbers 0..15 (a (480, 640) uint8 array, top row first),
    ``rgb`` the colours, ``png`` the bytes of the PNG file; ``save(path)`` writes it.
    """

    def __init__(self, pixels: np.ndarray, png: bytes):
        self.pixels = pixels
        self.png = png

    @property
    def rgb(self) -> np.ndarray:
        """A (480, 640, 3) uint8 array, for matplotlib's imshow."""
        return PALETTE[self.pixels]

    def save(self, path: PathLike) -> None:
        with open(path, "wb") as f:
            f.write(self.png)

    def _repr_png_(self) -> bytes:
        return self.png

    def __repr__(self) -> str:
        return "<kelvor.Picture 640 x 480>"


class Result:
    """What a run gave: status, console text, messages, tables, picture, stop.

    ``status`` is the program's exit status (0: read and run to the end, 1: errors or a
    stop, 130: interrupted). A run that stopped (``stopped``) keeps its rows so far, with
    ``stop_message`` and ``stop_time``; a floating-point stop also says its kind
    (``stop_fault``: "division by zero", "overflow" or "invalid operation") and the block
    it is charged to (``stop_block``, with the ``(line, column)`` of its definition in
    ``stop_place``; None where none could be), as ``--errors=gnu`` does.
    """

    def __init__(self, m: "_kelvor.Model", settings: Optional[Dict[str, Any]] = None):
        raw = m.console()
        self.console_bytes: bytes = raw  #: the console exactly, as bytes
        #: the console text as the program prints it (bytes of the model that are not
        #: UTF-8 kept as surrogates)
        self.console: str = raw.decode("utf-8", "surrogateescape")
        self.status: int = m.status()
        self.messages: List[Message] = _messages(m)
        self.tables: List[Table] = [
            Table(t["kind"], t["file"], list(t["columns"]), t["data"]) for t in m.tables()
        ]
        pixels = m.picture()
        self.picture: Optional[Picture] = None if pixels is None else Picture(pixels, m.png())
        self.stop_message: str = m.stop_message()
        self.stop_time: float = m.stop_time()
        fault = m.stop_fault()
        self.stop_fault: Optional[str] = fault[0] if fault else None
        self.stop_block: Optional[str] = fault[1] if fault else None
        self.stop_place: Optional[Tuple[int, int]] = (fault[2], fault[3]) if fault and fault[1] else None
        self.stopped: bool = self.status != 0
        self.steps: int = m.steps_done()
        self.settings: Dict[str, Any] = dict(settings or {})

    @property
    def ok(self) -> bool:
        """True when the model ran to its end time."""
        return self.status == 0

    @property
    def prints(self) -> List[Table]:
        """The console tables, in the model's order."""
        return [t for t in self.tables if t.kind == "print"]

    @property
    def files(self) -> Dict[str, Table]:
        """The write tables by their file names."""
        return {t.file: t for t in self.tables if t.kind == "write"}

    def table(self, key: Union[int, str] = 0) -> Table:
        """A table by its place (0 first) or by its data file's name."""
        if isinstance(key, int):
            return self.tables[key]
        files = self.files
        if key not in files:
            raise KeyError(f"no write table {key!r}: the files are {list(files)}")
        return files[key]

    def final(self) -> Dict[str, float]:
        """The last row's value of every column of every table (the first table that
        has a column gives its value)."""
        out: Dict[str, float] = {}
        for t in self.tables:
            for c, v in t.final.items():
                out.setdefault(c, v)
        return out

    def check(self) -> "Result":
        """Raises :class:`RunError` when the run stopped; returns the result otherwise."""
        if self.stopped:
            raise RunError(self)
        return self

    def __repr__(self) -> str:
        how = "ran to its end" if self.ok else f"status {self.status}"
        if self.stop_message:
            how += f", stopped at t = {self.stop_time:g}: {self.stop_message}"
        return f"<kelvor.Result {how}; {len(self.tables)} tables{'; a picture' if self.picture else ''}>"

    def _repr_html_(self) -> str:
        parts = [f"<p>{html.escape(repr(self))}</p>"]
        parts += [t._repr_html_() for t in self.tables]
        if self.picture is not None:
            b64 = base64.b64encode(self.picture.png).decode("ascii")
            parts.append(f"<img src='data:image/png;base64,{b64}' alt='plot'/>")
        return "\n".join(parts)


def _messages(m: "_kelvor.Model") -> List[Message]:
    return [Message("warning" if w else "error", line, col, text) for w, line, col, text in m.messages()]


# ---- Running --------------------------------------------------------------------------

def _number_text(value: Number, what: str) -> str:
    # A number becomes the shortest text that reads back as it (Python's repr), and is
    # read as --set reads it: set={"k": 0.57} is --set k=0.57 and k = 0.57; in the model.
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{what}: a number or its text is needed, not {type(value).__name__}")
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    return float.__repr__(float(value))


def _raise_for(m: "_kelvor.Model", code: int, path: Optional[str] = None) -> None:
    if code == _C["OK"]:
        return
    text = m.last_error()
    if code == _C["BUSY"]:
        raise BusyError(text)
    if code == _C["CANNOT_OPEN"]:
        err = m.os_error()
        raise OSError(err, os.strerror(err), path) if err else FileNotFoundError(text)
    if code == _C["MODEL_ERRORS"]:
        raw = m.console().decode("utf-8", "surrogateescape")
        raise ModelError(text, _messages(m), raw, m.status())
    if code == _C["NO_SUCH_BLOCK"]:
        raise KeyError(text)
    if code == _C["BAD_ARGUMENT"]:
        raise ValueError(text)
    if code == _C["NO_MEMORY"]:
        raise MemoryError(text)
    raise KelvorError(text)


def _interruptible(m: "_kelvor.Model", call, *args) -> int:
    """Runs call(*args) (which lets go of the interpreter's lock) so that Ctrl-C stops it:
    in the main thread the call runs on a helper thread while this one waits."""
    if threading.current_thread() is not threading.main_thread():
        return call(*args)
    box: List[Any] = []

    def target() -> None:
        try:
            box.append(call(*args))
        except BaseException as e:  # handed to the waiting thread
            box.append(e)

    t = threading.Thread(target=target, name="kelvor-run", daemon=True)
    t.start()
    try:
        while t.is_alive():
            t.join(0.05)
    except KeyboardInterrupt:
        m.interrupt()
        t.join()
        raise
    if isinstance(box[0], BaseException):
        raise box[0]
    return box[0]


def _open(model: Optional[PathLike], text: Union[str, bytes, None], name: Optional[str],
          set: Optional[Mapping[str, Number]], timing: Optional[Tuple[Number, Number]],
          files: bool, picture_file: Optional[PathLike], check_step: bool,
          output_dir: Optional[PathLike] = None) -> "_kelvor.Model":
    if (model is None) == (text is None):
        raise TypeError("give the model file's path, or its text as text=...")
    m = _kelvor.Model()
    try:
        if output_dir is not None:
            files = True
            _raise_for(m, m.output_dir(os.fsdecode(os.fspath(output_dir))))
        m.write_files(bool(files), bool(files) or picture_file is not None)
        if picture_file is not None:
            _raise_for(m, m.picture_name(os.fspath(picture_file)))
        if check_step:
            m.check_step(True)
        if text is not None:
            data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
            code = _interruptible(m, m.read_text, data, name or "model.kel")
            _raise_for(m, code)
        else:
            path = os.fspath(model)
            if isinstance(path, bytes):
                path = os.fsdecode(path)
            code = _interruptible(m, m.read_file, path)
            _raise_for(m, code, path)
        for k, v in (set or {}).items():
            _raise_for(m, m.set_text(k, _number_text(v, f"set {k!r}")))
        if timing is not None:
            step, end = timing
            _raise_for(m, m.timing_text(_number_text(step, "timing") + "," + _number_text(end, "timing")))
        return m
    except BaseException:
        m.close()
        raise


def _settings(set: Optional[Mapping[str, Number]], timing: Optional[Tuple[Number, Number]]) -> Dict[str, Any]:
    out: Dict[str, Any] = dict(set or {})
    if timing is not None:
        out["timing"] = tuple(timing)
    return out


def run(model: Optional[PathLike] = None, set: Optional[Mapping[str, Number]] = None,
        timing: Optional[Tuple[Number, Number]] = None, *, text: Union[str, bytes, None] = None,
        name: Optional[str] = None, files: bool = False, picture_file: Optional[PathLike] = None,
        output_dir: Optional[PathLike] = None, check: bool = False, check_step: bool = False) -> Result:
    """Reads a model and runs it to its end time; returns its :class:`Result`.

    model:   the model file's path; or give the model's text as ``text=`` (``name`` is then
             its name in the console, "model.kel" by default).
    set:     numbers for blocks defined by a single number, as ``--set NAME=VALUE``:
             ``{"k": 3, "c": 0.4}``. A number is read as its shortest decimal text, so
             ``0.57`` gives the block exactly what ``k = 0.57;`` would; a text value is
             read as the command line reads it.
    timing:  ``(step, end)`` in place of the model's timing statement (``--timing``).
    files:   also write the data files and the picture to disk, in the current folder, as
             the program does (by default nothing is written).
    picture_file: write the picture under this name (``--png``).
    output_dir: write the data files and the picture into this folder, made when missing
             (``--output-dir``); implies ``files``.
    check:   raise :class:`RunError` when the run stops before its end (a floating-point
             error, a run error); otherwise the result says so and keeps its rows so far.
    check_step: run again at h/2 and h/4 and report on the console (``--check-step``).

    Raises FileNotFoundError (or another OSError) when the file cannot be opened,
    :class:`ModelError` (with every message's line and column) when the model has errors,
    KeyError for a set name that is not a block defined by a number, ValueError for a bad
    value, :class:`BusyError` when another model is open in this process. The run lets go
    of the interpreter's lock; Ctrl-C stops it (the data files keep their whole rows) and
    raises KeyboardInterrupt.
    """
    m = _open(model, text, name, set, timing, files, picture_file, check_step, output_dir)
    try:
        _interruptible(m, m.run)
        result = Result(m, _settings(set, timing))
    finally:
        m.close()
    if result.status >= 128:
        raise KeyboardInterrupt
    return result.check() if check else result


class Stepper:
    """A model run step by step, for co-simulation and live plots.

        with kelvor.Stepper("osc.kel", set={"k": 3}) as s:
            while not s.done:
                s.step(10)
                print(s.time, s["x"])
                s.set("F", 1.0)          # a number-defined block, between steps

    The first step computes time 0. ``s["x"]`` is block x's value at the last step
    computed (an integrator's state at that time). The values are those of a whole run:
    stepping changes nothing in the results. ``result()`` gives the :class:`Result` once
    the run is over (or, stopping it, at once). The same arguments as :func:`run`.
    The stepper holds this process's engine until it is over or closed.
    """

    def __init__(self, model: Optional[PathLike] = None, set: Optional[Mapping[str, Number]] = None,
                 timing: Optional[Tuple[Number, Number]] = None, *, text: Union[str, bytes, None] = None,
                 name: Optional[str] = None, files: bool = False, picture_file: Optional[PathLike] = None,
                 output_dir: Optional[PathLike] = None):
        self._m = _open(model, text, name, set, timing, files, picture_file, False, output_dir)
        self._settings = _settings(set, timing)
        self._result: Optional[Result] = None

    def _go(self, call, *args) -> "Stepper":
        code = _interruptible(self._m, call, *args)
        if code not in (_C["OK"], _C["STOPPED"]):
            _raise_for(self._m, code)
        if self._m.status() >= 128:
            raise KeyboardInterrupt
        return self

    def step(self, n: int = 1) -> "Stepper":
        """Computes n more steps (fewer when the run ends first)."""
        if n < 0:
            raise ValueError("the number of steps is below 0")
        return self._go(self._m.step, int(n))

    def run_until(self, t: float) -> "Stepper":
        """Computes every step whose time is at most t."""
        return self._go(self._m.run_until, float(t))

    def run(self) -> Result:
        """Runs on to the end time and returns the result."""
        self._go(self._m.run)
        return self.result()

    def __getitem__(self, name: str) -> float:
        return self.value(name)

    def value(self, name: str) -> float:
        """Block name's value at the last step computed."""
        code, v = self._m.value(name)
        _raise_for(self._m, code)
        return v

    def values(self, *names: str) -> Dict[str, float]:
        return {n: self.value(n) for n in names}

    def set(self, name: str, value: Number) -> None:
        """Gives a block defined by a single number another number, from the next step on."""
        _raise_for(self._m, self._m.set_text(name, _number_text(value, f"set {name!r}")))

    @property
    def time(self) -> float:
        """The time of the last step computed (0 before the first)."""
        return self._m.time()

    @property
    def steps(self) -> int:
        """The steps computed so far."""
        return self._m.steps_done()

    @property
    def done(self) -> bool:
        """True once the run is over (its end time passed, or stopped)."""
        return self._m.is_over()

    @property
    def tables(self) -> List[Table]:
        """The tables' rows so far."""
        return [Table(t["kind"], t["file"], list(t["columns"]), t["data"]) for t in self._m.tables()]

    def result(self) -> Result:
        """The result: of the run to its end, or, before it, of the run stopped now."""
        if self._result is None:
            if not self._m.is_over():
                self._m.interrupt()
                self._m.run()
            self._result = Result(self._m, self._settings)
            self._m.close()
        return self._result

    def close(self) -> None:
        """Stops the run (when it is not over) and lets go of the engine."""
        self._m.close()

    def __enter__(self) -> "Stepper":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


# ---- Sweeps ---------------------------------------------------------------------------

_process_lock = threading.Lock()  # one model at a time in a worker with several threads


def _sweep_one(job: Tuple[bytes, str, Dict[str, Number], Optional[Tuple[Number, Number]], bool,
                          Optional[str]]) -> Result:
    text, name, point, timing, check_step, folder = job
    with _process_lock:
        return run(text=text, name=name, set=point, timing=timing, check_step=check_step,
                   output_dir=folder)


class Sweep(Sequence[Result]):
    """The results of a sweep in the order of its points; ``points[i]`` gave ``results[i]``.

    ``final()`` is a table of the points with each chosen column's final value.
    """

    def __init__(self, points: List[Dict[str, Number]], results: List[Result]):
        self.points = points
        self.results = results

    def __len__(self) -> int:
        return len(self.results)

    def __getitem__(self, i):  # type: ignore[override]
        return self.results[i]

    def __iter__(self) -> Iterator[Result]:
        return iter(self.results)

    def items(self) -> Iterator[Tuple[Dict[str, Number], Result]]:
        """(point, result) pairs in order."""
        return zip(self.points, self.results)

    def final(self, *columns: str):
        """One row per point: its parameters, then the final value of each column named
        (all columns of all tables when none is named), NaN where a run shows none; a
        pandas DataFrame where pandas is installed, else a dict of arrays."""
        names = list(columns)
        if not names:
            for r in self.results:
                for c in r.final():
                    if c not in names:
                        names.append(c)
        keys: List[str] = []
        for p in self.points:
            keys += [k for k in p if k not in keys]
        data: Dict[str, Any] = {k: [p.get(k) for p in self.points] for k in keys}
        finals = [r.final() for r in self.results]
        for c in names:
            data[c if c not in data else f"final {c}"] = np.array([f.get(c, math.nan) for f in finals])
        data["status"] = np.array([r.status for r in self.results])
        try:
            import pandas
        except ImportError:
            return data
        return pandas.DataFrame(data)

    def __repr__(self) -> str:
        bad = sum(1 for r in self.results if not r.ok)
        return f"<kelvor.Sweep of {len(self)} runs{f', {bad} not to the end' if bad else ''}>"


def _points(grid: Optional[Mapping[str, Iterable[Number]]],
            points: Optional[Iterable[Mapping[str, Number]]]) -> List[Dict[str, Number]]:
    if (grid is None) == (points is None):
        raise TypeError("give either a grid {name: values} or points=[{name: value}, ...]")
    if points is not None:
        return [dict(p) for p in points]
    names = list(grid)
    values = [list(grid[n]) for n in names]
    return [dict(zip(names, combo)) for combo in itertools.product(*values)]


def sweep(model: Optional[PathLike] = None, grid: Optional[Mapping[str, Iterable[Number]]] = None, *,
          points: Optional[Iterable[Mapping[str, Number]]] = None, timing: Optional[Tuple[Number, Number]] = None,
          text: Union[str, bytes, None] = None, name: Optional[str] = None, client: Any = None,
          workers: Optional[int] = None, output_dir: Optional[PathLike] = None, check: bool = False,
          check_step: bool = False) -> Sweep:
    """Runs a model once for every combination of a grid (or for the given points), each
    run an independent process's, and returns the results in order.

        s = kelvor.sweep("msd.kel", {"c": [0.2, 0.4, 0.8], "k": [2, 4]})
        s.final("x")                     # DataFrame: c, k, x at the end, status

    grid:    ``{name: values}``: every combination, the first name varying slowest.
    points:  instead of a grid, a list of ``{name: value}`` settings.
    timing:  ``(step, end)`` for every run.
    client:  a ``dask.distributed.Client``: the runs go to its cluster (its workers need
             this package; the model's text is sent with the runs, so they need no file).
             Without it, the runs go to local worker processes (``workers``, all cores by
             default) through concurrent.futures.
    output_dir: write each run's data files and picture into a folder of its own,
             ``output_dir/0``, ``output_dir/1``, ... in the order of the points (on a
             cluster, a folder every worker reaches). By default the runs write no files.
    check:   raise :class:`RunError` for the first run that stopped.

    The values are read as :func:`run` reads them: the same bytes as ``kelvor --set``.
    """
    pts = _points(grid, points)
    if text is None:
        if model is None:
            raise TypeError("give the model file's path, or its text as text=...")
        path = os.fspath(model)
        with open(path, "rb") as f:
            data = f.read()
        label = name or (os.fsdecode(path) if isinstance(path, bytes) else path)
    else:
        data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        label = name or "model.kel"
    # A model that does not read fails here, once, rather than in every worker.
    _open(None, data, label, None, timing, False, None, False).close()
    base = None if output_dir is None else os.fsdecode(os.fspath(output_dir))
    jobs = [(data, label, p, timing, check_step, None if base is None else os.path.join(base, str(i)))
            for i, p in enumerate(pts)]
    if client is not None:
        futures = client.map(_sweep_one, jobs, pure=False)
        results = client.gather(futures)
    else:
        import concurrent.futures
        import multiprocessing
        n = workers or os.cpu_count() or 1
        # A fresh process for the workers: never a copy of one that holds a model.
        method = "forkserver" if "forkserver" in multiprocessing.get_all_start_methods() else "spawn"
        ctx = multiprocessing.get_context(method)
        with concurrent.futures.ProcessPoolExecutor(max_workers=min(n, max(1, len(jobs))), mp_context=ctx) as pool:
            results = list(pool.map(_sweep_one, jobs))
    out = Sweep(pts, list(results))
    if check:
        for r in out.results:
            r.check()
    return out
