"""The package against the command-line tool: the same files give the same
rows, the same models and the same messages."""
from __future__ import annotations

import filecmp
import json
import os
import shutil

import numpy as np
import pytest

import tarvex
from tarvex import _native
import voices


def test_configuration_layout_matches_the_library():
    # A field out of place in the ctypes mirror would show as wrong defaults.
    c = _native.lib.recDefaultConfig()
    assert (c.profile, c.cohortSize, c.minTestFrames, c.minEnrollSeconds, c.calibrate) == (2, 5, 20, 10.0, 1)
    assert (c.scale, c.shortlist, c.shortlistAbove, c.modelStore, c.plainModels) == (0, -1, 2000, -1, 1)
    r = c.robust
    assert (r.sampleRate, r.frameLength, r.frameShift, r.fftSize, r.filters, r.cepstra) == (8000, 200, 80, 256, 24, 12)
    assert (r.lowHz, r.highHz, r.preEmphasis, r.speechRangeDb) == (100.0, 3800.0, 0.97, 30.0)
    assert (r.runningWindow, r.codebookSize, r.conditions, r.seed, r.maxIterations, r.threshold) == \
        (300, 128, 4, 1, 10, 0.001)


def test_identify_gives_the_tools_rows(tool_db, sounds, tool_json):
    clips = sounds["clips"][:24]
    expected, _ = tool_json("identify", tool_db, *clips, "--top", "3")
    with tarvex.open(tool_db) as db:
        results = [db.identify(c, top=3) for c in clips]
    assert [row for r in results for row in r.rows()] == expected
    # The fields of the closest speaker are its row's, at full precision.
    r = results[0]
    assert (r.speaker, r.ranking[0].speaker) == (expected[0]["speaker"], expected[0]["speaker"])
    assert round(r.distortion, 4) == expected[0]["distortion"]


def test_threshold_option_as_the_tools(tool_db, sounds, tool_json):
    clips = sounds["clips"][:12]
    expected, _ = tool_json("identify", tool_db, *clips, "--threshold", "-2.5")
    with tarvex.open(tool_db) as db:
        db.set_threshold(-2.5)
        rows = [row for c in clips for row in db.identify(c).rows()]
    assert rows == expected
    assert {r["decision"] for r in rows} - {"unknown"}, "the threshold should let some recordings be named"


def test_arrays_score_as_their_files(tool_db, sounds, tmp_path):
    with tarvex.open(tool_db) as db:
        path = sounds["clips"][7]
        x = tarvex.load_file(path, db.sample_rate)       # float, full scale
        from_file = db.identify(path, top=6)
        from_array = db.identify(x, rate=db.sample_rate, top=6, file=path)
        assert from_array == from_file
        # int16 samples at another rate: the file written from them scores the same.
        pcm, rate = voices.read_wav(path)
        wav = str(tmp_path / "pcm.wav")
        voices.write_wav(wav, pcm, rate)
        assert db.identify(pcm, rate=rate, top=6, file=wav).rows() == db.identify(wav, top=6).rows()


def test_verify_gives_the_tools_rows(tool_db, sounds, tool_json):
    clips = sounds["clips"][:12]
    expected, _ = tool_json("verify", tool_db, "bert", *clips)
    with tarvex.open(tool_db) as db:
        rows = [db.verify("bert", c).row() for c in clips]
    assert rows == expected
    assert {"accept", "reject"} <= {r["decision"] for r in rows}


def test_list_gives_the_tools_rows(tool_db, tool_json):
    expected, _ = tool_json("list", tool_db)
    with tarvex.open(tool_db) as db:
        speakers = db.speakers()
    assert [s.row() for s in speakers] == expected
    assert [s.name for s in speakers] == voices.NAMES
    assert all(os.path.isfile(s.model_path) for s in speakers)


def test_enroll_and_remove_write_what_the_tool_writes(sounds, tmp_path, tool_json):
    # The same speakers enrolled by the tool in one folder and by the package
    # in another: same rows, same database, models and calibration files.
    ours, theirs = tmp_path / "py", tmp_path / "tool"
    ours.mkdir()
    theirs.mkdir()
    enroll = list(sounds["enroll"].items())[:4]
    for name, path in enroll:
        expected, _ = tool_json("enroll", theirs / "v.db", name, path)
        assert [tarvex.enroll(ours / "v.db", name, path).row()] == expected
    for f in sorted(os.listdir(theirs)):
        assert filecmp.cmp(ours / f, theirs / f, shallow=False), f
    expected, _ = tool_json("remove", theirs / "v.db", "carl", "--delete-model")
    with tarvex.open(ours / "v.db", write=True) as db:
        removal = db.remove("carl", delete_model=True)
    assert removal.row() == {**expected[0], "model": removal.model}
    assert os.path.basename(removal.model) == os.path.basename(expected[0]["model"])
    assert sorted(os.listdir(ours)) == sorted(os.listdir(theirs))
    for f in sorted(os.listdir(theirs)):
        assert filecmp.cmp(ours / f, theirs / f, shallow=False), f


def test_labelled_trials_as_the_tools(sounds, tmp_path, run_tool, tool_json):
    names = list(sounds["enroll"])[:3]
    for folder in ("tool", "py"):
        os.makedirs(tmp_path / folder)
        for name in names:
            rc, _, err = run_tool("enroll", tmp_path / folder / "v.db", name, sounds["enroll"][name])
            assert rc == 0, err
    clips = sounds["clips"][:2]
    expected, _ = tool_json("calibrate", tmp_path / "tool" / "v.db", "--speaker", names[0], clips[0])
    more, _ = tool_json("calibrate", tmp_path / "tool" / "v.db", "--unknown", clips[1])
    with tarvex.open(str(tmp_path / "py" / "v.db"), write=True) as db:
        assert db.scale() == "cohort"
        stored, calibrated = db.threshold()
        assert not calibrated
        assert round(db.add_trial(clips[0], names[0]), 3) == expected[0]["score"]
        assert round(db.add_trial(clips[1]), 3) == more[0]["score"]
        targets, unknown, shift = db.trials()
        assert (targets, unknown, round(shift, 3)) == (1, 1, more[0]["shift"])
        moved, calibrated = db.threshold("identify")
        assert calibrated and moved == pytest.approx(stored + shift)
        with pytest.raises(tarvex.TarvexError):
            db.add_trial(clips[0], "nobody")
    assert (tmp_path / "py" / "v.db.cal").read_text() == (tmp_path / "tool" / "v.db.cal").read_text()
    with tarvex.open(str(tmp_path / "py" / "v.db")) as db:
        with pytest.raises(tarvex.TarvexError, match="read-only"):
            db.add_trial(clips[0], names[0])
    with tarvex.open(str(tmp_path / "py" / "v.db"), write=True) as db:
        db.clear_trials()
        assert db.trials() == (0, 0, 0.0)


def test_enroll_from_arrays_into_an_open_database(sounds, tmp_path):
    with tarvex.create(tmp_path / "a.db") as db:
        for name, path in list(sounds["enroll"].items())[:3]:
            pcm, rate = voices.read_wav(path)
            e = db.enroll(name, pcm, rate=rate)
            assert (e.speaker, e.files, e.profile) == (name, 1, "robust")
            assert e.seconds == pytest.approx(len(pcm) / rate)
        assert [s.name for s in db.speakers()] == voices.NAMES[:3]
        assert db.identify(sounds["clips"][0]).speaker == "bert"


def test_errors_carry_code_detail_and_reason(tool_db, tmp_path):
    with pytest.raises(tarvex.TarvexError) as e:
        tarvex.open(tmp_path / "none.db")
    assert (e.value.code, e.value.name) == (4, "TVX_ERR_OPEN_FILE")
    assert str(tmp_path / "none.db") in e.value.detail and e.value.reason == "No such file or directory"
    with pytest.raises(tarvex.TarvexError) as e:
        tarvex.create(tool_db)
    assert e.value.code == 4 and "already exists" in str(e.value)
    with tarvex.open(tool_db) as db:
        with pytest.raises(tarvex.TarvexError) as e:
            db.verify("nobody", np.zeros(8000, np.int16), rate=8000)
        assert e.value.code == 1 and "no speaker named nobody" in str(e.value)
        for call in (lambda: db.enroll("zed", np.zeros(80000, np.int16), rate=8000), lambda: db.remove("bert")):
            with pytest.raises(tarvex.TarvexError, match="read-only") as e:
                call()
            assert e.value.code == 1
    with tarvex.open(tool_db, write=True) as db:
        for name, samples, message in [("a,b", np.ones(80000), "cannot be stored"),
                                       ("bert", np.ones(80000), "speaker bert is already enrolled"),
                                       ("zed", np.zeros(80000, np.int16), "too little speech to enroll")]:
            with pytest.raises(tarvex.TarvexError, match=message):
                db.enroll(name, samples, rate=8000)
        assert len(db) == 6


def test_unreadable_recordings_are_worded_as_the_tools(tool_db, tmp_path, run_tool):
    missing = str(tmp_path / "missing.wav")
    text = tmp_path / "text.wav"
    text.write_text("not a sound\n")
    silence = str(tmp_path / "silence.wav")
    voices.write_wav(silence, np.zeros(16000, np.int16), 8000)
    cases = {missing: tarvex.RecordingError, str(text): tarvex.RecordingError, silence: tarvex.TarvexError}
    rc, _, err = run_tool("identify", tool_db, *cases)
    assert rc == 2
    with tarvex.open(tool_db) as db:
        for path, kind in cases.items():
            with pytest.raises(kind) as e:
                db.identify(path)
            assert f"tarvex: {path}: {e.value.message(path)}" in err.splitlines()
    assert e.value.code == 7  # the silent one: too short to score


def test_eval_gives_the_tools_rows(sounds, tmp_path, tool_json):
    manifest = tmp_path / "manifest.csv"
    lines = ["speaker,role,clip,path,seconds"]
    for name, path in sounds["enroll"].items():
        lines.append(f"{name},enroll,enroll.clean,{path},25")
    for i, clip in enumerate(sounds["clips"][:36]):
        name = voices.NAMES[i % 6]
        length = "2s" if i % 12 < 6 else "1s"
        lines.append(f"{name},test,{length}_{i}.{'clean' if i % 2 else 'other'},{os.path.basename(clip)},2")
    manifest.write_text("\n".join(lines) + "\n")
    for f in sounds["clips"][:36]:
        shutil.copy(f, tmp_path)
    for flags, kwargs in [(["--verification"], {"verification": True}), (["--open-set"], {"open_set": True}),
                          (["--open-set", "--threshold", "-0.5"], {"open_set": True, "threshold": -0.5})]:
        expected, _ = tool_json("eval", manifest, *flags)
        rows = [r.row() for r in tarvex.eval(manifest, **kwargs)]
        assert rows == expected, flags
        if not kwargs.get("open_set"):
            assert {(r["condition"], r["length"]) for r in rows} == {(c, n) for c in ("clean", "other")
                                                                     for n in ("2s", "1s")}
    assert "named" in rows[0] and "unknown" in rows[0]
    assert {r["threshold"] for r in rows} == {-0.5}
    # Two classic speakers enrolled give no verdicts: no threshold either.
    few = tmp_path / "few.csv"
    few.write_text("\n".join(l for l in lines if l.split(",")[0] in ("speaker", *voices.NAMES[:4])) + "\n")
    expected, _ = tool_json("eval", few, "--open-set", "--profile", "classic")
    rows = [r.row() for r in tarvex.eval(few, open_set=True, profile="classic")]
    assert rows == expected
    assert {r["threshold"] for r in rows} == {""}
    with pytest.raises(ValueError):
        tarvex.eval(manifest, open_set=True, threshold=float("nan"))


def test_eval_refuses_a_bad_manifest(tmp_path):
    m = tmp_path / "m.csv"
    m.write_text("speaker,role,path\nx,enroll,a.wav\n")
    with pytest.raises(tarvex.ManifestError, match="no column 'clip'"):
        tarvex.eval(m)
    m.write_text("speaker,role,clip,path\nx,train,enroll.clean,a.wav\n")
    with pytest.raises(tarvex.ManifestError, match="line 2: role 'train'"):
        tarvex.eval(m)


def test_live_session_names_the_speaker_and_resets(tool_db, sounds):
    with tarvex.open(tool_db) as db:
        x = tarvex.load_file(voices.speech(sounds["folder"], "carl"), db.sample_rate)
        with db.live() as live:
            assert live.result() is None
            assert live.feed(np.zeros(1600)) is False      # silence is not scored
            scored = [live.feed(x[i:i + 1600]) for i in range(0, len(x) - 1600, 1600)]
            assert any(scored)
            r = live.result(top=6)
            assert r.speaker == "carl" and len(r.ranking) == 6 and r.normalised
            assert r.decision in ("carl", "unknown") and r.seconds > 0
            live.reset()
            assert live.result() is None
        with pytest.raises(tarvex.TarvexError, match="closed"):
            live.feed(x[:1600])
