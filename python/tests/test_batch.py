"""Batch identification on a LocalCluster of two worker processes: the rows
of `tarvex identify`, one per recording, through worker deaths and stops.

The tests marked slow run the full 200 recordings; the others a short form
of 40 (CTest runs them apart, the slow ones with the label `slow`)."""
from __future__ import annotations

import csv
import os
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import tarvex
from tarvex import batch
import voices

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")


@pytest.fixture(scope="module")
def client():
    from distributed import Client
    cluster = batch.local_cluster(workers=2)
    c = Client(cluster)
    yield c
    c.close()
    cluster.close()


@pytest.fixture(scope="module")
def recordings(sounds, tmp_path_factory):
    """The 200 clips, then three that cannot be identified: a missing file,
    a text file and silence."""
    folder = tmp_path_factory.mktemp("bad")
    text = folder / "text.wav"
    text.write_text("not a sound\n")
    silence = str(folder / "silence.wav")
    voices.write_wav(silence, np.zeros(8000, np.int16), 8000)
    return sounds["clips"] + [str(folder / "missing.wav"), str(text), silence]


def expected_rows(run_tool, db, paths):
    """What `tarvex identify --format csv` says of the paths: file -> row,
    with the failures' messages from its stderr as error rows."""
    rc, out, err = run_tool("identify", db, *paths, "--format", "csv")
    rows = list(csv.reader(out.splitlines()))
    assert rows[0] == batch.COLUMNS[:-1]
    want = {r[0]: r + [""] for r in rows[1:]}
    for line in err.splitlines():
        for p in paths:
            if line.startswith(f"tarvex: {p}: "):
                want[p] = batch.error_row(p, line[len(f"tarvex: {p}: "):])
    assert sorted(want) == sorted(paths), "every recording has a row or a message"
    return want


def output_rows(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == batch.COLUMNS
    return rows[1:]


def check_output(path, want):
    rows = output_rows(path)
    files = [r[0] for r in rows]
    assert len(files) == len(set(files)), "a recording has two rows"
    assert {r[0]: r for r in rows} == want


def pick(recordings, count):
    """`count` clips and the three bad recordings."""
    return recordings[:count] + recordings[-3:]


@pytest.mark.parametrize("count", [pytest.param(200, marks=pytest.mark.slow), 40])
def test_rows_are_the_tools(client, tool_db, recordings, run_tool, tmp_path, count):
    paths = pick(recordings, count)
    want = expected_rows(run_tool, tool_db, paths)
    out = tmp_path / "results.csv"
    s = batch.identify_all(tool_db, paths, out, client=client, chunk=7)
    check_output(out, want)
    assert (s.total, s.identified, s.errors, s.skipped) == (count + 3, count, 3, 0)
    # Each worker process opened the database once, however many chunks it ran.
    assert s.loads and set(s.loads.values()) == {1}
    with open(out) as f:
        assert sum(1 for _ in f) == count + 4


@pytest.mark.parametrize("count", [pytest.param(200, marks=pytest.mark.slow), 40])
def test_a_killed_worker_loses_and_duplicates_nothing(client, tool_db, recordings, run_tool, tmp_path, count):
    paths = pick(recordings, count)
    want = expected_rows(run_tool, tool_db, paths)
    pids = client.run(os.getpid)
    killed = []

    def kill_one(done, total):
        # After the first chunk has come back both workers hold work.
        if done > 0 and not killed:
            pid = sorted(pids.values())[0]
            os.kill(pid, signal.SIGKILL)
            killed.append(pid)

    out = tmp_path / "results.csv"
    s = batch.identify_all(tool_db, paths, out, client=client, chunk=3, progress=kill_one)
    assert killed
    check_output(out, want)
    assert s.identified + s.errors == count + 3
    # The nanny started a new worker in place of the killed one.
    client.wait_for_workers(2, timeout=60)
    assert killed[0] not in client.run(os.getpid).values()


class Stop(Exception):
    pass


@pytest.mark.parametrize("count", [pytest.param(200, marks=pytest.mark.slow), 40])
def test_a_restarted_run_finishes_only_what_was_missing(client, tool_db, recordings, run_tool, tmp_path, count):
    paths = pick(recordings, count)
    want = expected_rows(run_tool, tool_db, paths)
    out = tmp_path / "results.csv"

    def stop_after_two_chunks(done, total):
        if done >= 8:
            raise Stop

    with pytest.raises(Stop):
        batch.identify_all(tool_db, paths, out, client=client, chunk=4, progress=stop_after_two_chunks)
    first = [r[0] for r in output_rows(out)]
    assert 8 <= len(first) < len(paths)
    # A stop in the middle of a line leaves a line cut short; it is dropped.
    with open(out, "a") as f:
        f.write(paths[-1] + ",bert,-3.1")
    s = batch.identify_all(tool_db, paths, out, client=client, chunk=4)
    assert s.skipped == len(first) and s.identified + s.errors == len(paths) - len(first)
    check_output(out, want)
    # A third run has nothing left to do.
    s = batch.identify_all(tool_db, paths, out, client=client, chunk=4)
    assert (s.skipped, s.done) == (len(paths), 0)


def test_an_unusable_database_stops_the_run(client, tool_db, recordings, tmp_path):
    shutil.copytree(os.path.dirname(tool_db), tmp_path / "db")
    db = tmp_path / "db" / os.path.basename(tool_db)
    with tarvex.open(db) as d:
        os.remove(d.speakers()[2].model_path)
    with pytest.raises(tarvex.TarvexError, match="carl"):
        batch.identify_all(db, recordings[:8], tmp_path / "r.csv", client=client)
    with pytest.raises(tarvex.TarvexError, match="no such database"):
        batch.identify_all(tmp_path / "none.db", recordings[:8], tmp_path / "r.csv", client=client)


def test_inputs_from_folders_manifests_and_lists(tmp_path):
    for rel in ["a/2.wav", "a/1.WAV", "a/b/3.flac", "a/notes.txt", "c.wav"]:
        (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / rel).write_bytes(b"")
    (tmp_path / "m.csv").write_text("speaker,role,clip,path,seconds\nx,enroll,enroll.clean,e.wav,1\n"
                                    "x,test,5s_1.clean,t.wav,5\n")
    (tmp_path / "l.txt").write_text("# recordings\n\nc.wav\n/abs/z.wav\n")
    t = str(tmp_path)
    assert batch.collect([tmp_path / "a", tmp_path / "m.csv", tmp_path / "l.txt", t + "/c.wav", t + "/x.ogg"]) == \
        [t + "/a/1.WAV", t + "/a/2.wav", t + "/a/b/3.flac", t + "/t.wav", t + "/c.wav", "/abs/z.wav", t + "/x.ogg"]


def test_an_output_of_another_kind_is_refused(client, tool_db, recordings, tmp_path):
    out = tmp_path / "other.csv"
    out.write_text("a,b,c\n1,2,3\n")
    with pytest.raises(ValueError, match="not a results file"):
        batch.identify_all(tool_db, recordings[:4], out, client=client)
    assert out.read_text() == "a,b,c\n1,2,3\n"


def run_command(*args, **kw):
    return subprocess.Popen([sys.executable, "-m", "tarvex.batch", *map(str, args)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **kw)


def test_command_on_its_own_local_cluster(tool_db, recordings, run_tool, tmp_path):
    paths = pick(recordings, 12)
    listing = tmp_path / "list.txt"
    listing.write_text("\n".join(paths) + "\n")
    want = expected_rows(run_tool, tool_db, paths)
    out = tmp_path / "results.csv"
    p = run_command(tool_db, listing, "--output", out, "--workers", "2", "--chunk", "5")
    _, err = p.communicate(timeout=240)
    assert p.returncode == 2, err   # three recordings could not be identified
    assert "15 recordings: 12 identified, 3 with errors, 0 already done" in err
    check_output(out, want)


@pytest.mark.slow
def test_command_stopped_by_a_signal_and_started_again(tool_db, recordings, run_tool, tmp_path):
    paths = pick(recordings, 200)
    want = expected_rows(run_tool, tool_db, paths)
    out = tmp_path / "results.csv"
    p = run_command(tool_db, *paths, "--output", out, "--workers", "2", "--chunk", "1")
    deadline = time.monotonic() + 240
    while time.monotonic() < deadline and p.poll() is None:
        if out.exists() and len(out.read_text().splitlines()) > 20:
            p.send_signal(signal.SIGTERM)
            break
        time.sleep(0.05)
    _, err = p.communicate(timeout=120)
    assert p.returncode == 130, err
    first = len(output_rows(out))
    assert 20 <= first < len(paths)
    p = run_command(tool_db, *paths, "--output", out, "--workers", "2", "--chunk", "8")
    _, err = p.communicate(timeout=240)
    assert f"{first} already done" in err
    check_output(out, want)
