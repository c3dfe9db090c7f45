#!/usr/bin/env python3
"""A long campaign against what pictiler leaves on disk; not part of the suite.

Kills packing and tiling at random moments (SIGINT, SIGTERM, SIGHUP), fills
small disks (tmpfs in a private mount namespace, needs root) at many sizes,
races packing against tiling in one folder, and puts hostile names and files
at every output name. After each run it checks that nothing was cut, lost or
written elsewhere: the container is the old or the new one whole, no temporary
is left, a tile file is whole or named in an error line (or gone after a
signal), tiling tiles one whole picture, a rerun gives the very bytes.

  python3 scripts/stress_outputs.py build/pictiler samples/twowings.jpg [scale]

The second picture for the races is made with cjpeg from the first one's
pixels turned upside down when cjpeg and djpeg are there; else races are
skipped. STRESS_PHASES (comma-separated: packing kills, tiling kills, fills,
races, hostile names) picks phases. Prints the counts at the end; exit code 1
if any check failed.
"""
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

BINARY = os.path.abspath(sys.argv[1])
PICTURE = open(sys.argv[2], "rb").read()
SCALE = int(sys.argv[3]) if len(sys.argv) > 3 else 1
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
counts = {}
failures = []


def count(what, n=1):
    counts[what] = counts.get(what, 0) + n


def fail(what):
    failures.append(what)
    print("FAIL:", what, flush=True)


def run(cwd, args=(), signal_after=None, signum=signal.SIGTERM, stdout=subprocess.PIPE):
    proc = subprocess.Popen([BINARY, *args], cwd=cwd, stdout=stdout, stderr=subprocess.PIPE)
    if signal_after is not None:
        time.sleep(signal_after)
        proc.send_signal(signum)
    out, err = proc.communicate(timeout=120)
    return proc.returncode, out or b"", err or b""


def outputs(folder):
    files = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if name == "tm.log" or name.endswith((".jpg", ".jpe")) or name == "out.txt":
            continue
        if name.startswith(".pictiler-"):  # packing's, looked at on their own
            continue
        if os.path.isfile(path) and not os.path.islink(path):
            files[name] = open(path, "rb").read()
    return files


def packed_by_program(picture):
    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, "pic.jpg"), "wb").write(picture)
        code, _, _ = run(d, ["pic.jpg"])
        assert code == 0
        return open(os.path.join(d, "photo_44pic.cpg"), "rb").read()


def reference_tiling(container, name):
    d = tempfile.mkdtemp()
    open(os.path.join(d, name), "wb").write(container)
    code, out, _ = run(d)
    assert code == 0, out
    files = outputs(d)
    shutil.rmtree(d)
    return out, files


def padded(picture, extra):
    """The picture with application segments the decoder skips."""
    segments = bytearray()
    while extra > 0:
        n = min(65533, extra)
        segments += bytes([0xFF, 0xEF, (n + 2) >> 8, (n + 2) & 255]) + os.urandom(n)
        extra -= n
    return picture[:2] + bytes(segments) + picture[2:]


def kills_of_packing(rounds):
    new = padded(PICTURE, 8 << 20)
    old = packed_by_program(PICTURE)
    new_container = packed_by_program(new)
    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, "pic.jpg"), "wb").write(new)
        start = time.monotonic()
        run(d, ["pic.jpg"])
        seconds = time.monotonic() - start
        for i in range(rounds):
            open(os.path.join(d, "photo_44pic.cpg"), "wb").write(old)
            signum = SIGNALS[i % 3]
            code, _, _ = run(d, ["pic.jpg"], random.uniform(0, 1.2 * seconds), signum)
            count("packing kills")
            if code == -signum:
                count("packing kills that landed")
            elif code != 0:
                fail("packing ended with %d" % code)
            got = open(os.path.join(d, "photo_44pic.cpg"), "rb").read()
            if got not in (old, new_container):
                fail("cut container of %d bytes" % len(got))
            if [n for n in os.listdir(d) if n.startswith(".pictiler-")]:
                fail("temporary left by packing")


def kills_of_tiling(rounds):
    container = packed_by_program(PICTURE)
    name = "photo_44wings.cpg"
    ref_out, ref_files = reference_tiling(container, name)
    start = time.monotonic()
    reference_tiling(container, name)
    seconds = time.monotonic() - start
    for i in range(rounds):
        d = tempfile.mkdtemp()
        open(os.path.join(d, name), "wb").write(container)
        signum = SIGNALS[i % 3]
        with open(os.path.join(d, "out.txt"), "wb") as out_file:
            code, _, _ = run(d, [], random.uniform(0, seconds), signum, stdout=out_file)
        count("tiling kills")
        if code == -signum:
            count("tiling kills that landed")
        elif code != 0:
            fail("tiling ended with %d" % code)
        out = open(os.path.join(d, "out.txt"), "rb").read()
        if not ref_out.startswith(out):
            fail("standard output no prefix of a whole run's")
        for n, b in outputs(d).items():
            count("tile files left by a kill")
            if ref_files.get(n) != b:
                fail("cut or strange file %s after a kill (%d bytes)" % (n, len(b)))
        code, out, _ = run(d)
        if code != 0 or out != ref_out or outputs(d) != ref_files:
            fail("rerun after a kill differs")
        shutil.rmtree(d)


SMALL_DISK = (
    'd="$0"; size="$1"; shift; mkdir "$d/after" "$d/disk" && '
    'mount -t tmpfs -o size="$size" tmpfs "$d/disk" && for f in "$d"/*; do '
    '[ -f "$f" ] && cp "$f" "$d/disk/"; done; cd "$d/disk" && "$@"; code=$?; '
    'cp -a . "$d/after/"; exit $code')


def on_small_disk(d, size, args):
    for sub in ("after", "disk"):
        shutil.rmtree(os.path.join(d, sub), ignore_errors=True)
    p = subprocess.run(["unshare", "-m", "sh", "-c", SMALL_DISK, d, str(size), BINARY, *args],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout


def fills(step):
    if os.geteuid() != 0:
        print("fills skipped: not root")
        return
    container = packed_by_program(PICTURE)
    name = "photo_44wings.cpg"
    _, ref_files = reference_tiling(container, name)
    total = sum(len(b) for b in ref_files.values())
    d = tempfile.mkdtemp()
    open(os.path.join(d, name), "wb").write(container)
    for size in range(len(container) + 8192, len(container) + total + (1 << 20), step):
        code, out = on_small_disk(d, size, [])
        count("tiling fills")
        lost = {line[len(b"ERROR: cannot write "):].decode("latin-1")
                for line in out.split(b"\n") if line.startswith(b"ERROR: cannot write ")}
        if (code == 0) != (not lost) or code not in (0, 15):
            fail("fill of %d: exit %d with %d files named lost" % (size, code, len(lost)))
        for n, b in ref_files.items():
            path = os.path.join(d, "after", n)
            if n not in lost and (not os.path.exists(path) or open(path, "rb").read() != b):
                fail("fill of %d: %s lost without a word" % (size, n))
    os.remove(os.path.join(d, name))
    open(os.path.join(d, "pic.jpg"), "wb").write(PICTURE)
    old = packed_by_program(padded(PICTURE, 4096))
    for with_old in (False, True):
        if with_old:
            open(os.path.join(d, "photo_44pic.cpg"), "wb").write(old)
        first = len(PICTURE) + (len(old) if with_old else 0) + 16384
        for size in range(first, first + 2 * len(PICTURE), step // 4):
            code, out = on_small_disk(d, size, ["pic.jpg"])
            count("packing fills")
            after = os.path.join(d, "after")
            got = open(os.path.join(after, "photo_44pic.cpg"), "rb").read() if os.path.exists(
                os.path.join(after, "photo_44pic.cpg")) else None
            if [n for n in os.listdir(after) if n.startswith(".pictiler-")]:
                fail("temporary left on a full disk")
            if code == 0:
                if got != container:
                    fail("packing said done over a wrong container")
            elif code != 15 or got != (old if with_old else None):
                fail("full disk: exit %d, container %s" % (code, None if got is None else len(got)))
    shutil.rmtree(d)


def races(runs):
    if not shutil.which("djpeg") or not shutil.which("cjpeg"):
        print("races skipped: no cjpeg/djpeg")
        return
    ppm = subprocess.run(["djpeg", "-pnm"], input=PICTURE, stdout=subprocess.PIPE).stdout
    other = subprocess.run(["cjpeg", "-quality", "60"], input=ppm, stdout=subprocess.PIPE).stdout
    pictures = [padded(PICTURE, 1 << 20), padded(other, 3 << 19)]
    refs = []
    for p in pictures:
        refs.append(reference_tiling(packed_by_program(p), "photo_44pic.cpg"))
    d = tempfile.mkdtemp()
    open(os.path.join(d, "pic.jpg"), "wb").write(pictures[0])
    open(os.path.join(d, "pic.jpe"), "wb").write(pictures[1])
    open(os.path.join(d, "photo_44pic.cpg"), "wb").write(packed_by_program(pictures[0]))
    # Two packers alternate the pictures, each in a shell loop of its own.
    loop = 'while :; do "$0" pic.jpg >/dev/null; "$0" pic.jpe >/dev/null; done'
    packers = [subprocess.Popen(["sh", "-c", loop, BINARY], cwd=d, start_new_session=True)
               for _ in range(2)]
    for _ in range(runs):
        code, out, _ = run(d)
        count("tiling runs racing packing")
        files = outputs(d)
        files.pop("photo_44pic.cpg", None)
        matches = [i for i, (ref_out, ref_files) in enumerate(refs)
                   if files == {k: v for k, v in ref_files.items() if k != "photo_44pic.cpg"}
                   and out == ref_out]
        if code != 0 or not matches:
            fail("tiling raced by packing: exit %d, tiles of neither picture" % code)
        for n in os.listdir(d):
            if n.endswith(".tmt"):
                os.remove(os.path.join(d, n))
    for p in packers:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
    # A packer killed by SIGKILL may leave its temporary: only catchable
    # signals clean up. Give the survivors a moment, then look.
    time.sleep(0.2)
    for n in os.listdir(d):
        if n.startswith(".pictiler-"):
            count("temporaries left by SIGKILLed packers")
            os.remove(os.path.join(d, n))
    for p in [subprocess.Popen(["sh", "-c", loop, BINARY], cwd=d, start_new_session=True)]:
        time.sleep(0.5)
        os.killpg(p.pid, signal.SIGTERM)
        p.wait()
    time.sleep(0.2)
    if [n for n in os.listdir(d) if n.startswith(".pictiler-")]:
        fail("temporary left by racing packers")
    shutil.rmtree(d)


def hostile_names():
    container = packed_by_program(padded(PICTURE, 0))
    bases = ["esc\x1b[2J\x07", "\ndone\n", "cr\rx", "del\x7f", "c1\xc2\x9b", "lone\x9b", "é",
             "%s%n", "-", "tab\t", " lead", "trail ", "q'\"`", "\\"]
    for base in bases:
        for kind in ("dangling", "fifo", "full", "file", "folder"):
            for target in ("00.tmt", "11c.tmt", "log", "container"):
                d = tempfile.mkdtemp()
                cname = "photo_22" + base + ".cpg"
                tiling = target != "container"
                out_name = ("tm.log" if target == "log" else
                            ("photo_44" + base + ".cpg") if not tiling else base + target)
                bout = os.fsencode(out_name)
                if tiling:
                    open(os.path.join(os.fsencode(d), os.fsencode(cname)), "wb").write(container)
                else:
                    open(os.path.join(os.fsencode(d), os.fsencode(base + ".jpg")), "wb").write(
                        PICTURE)
                path = os.path.join(os.fsencode(d), bout)
                os.mkdir(os.path.join(d, "elsewhere"))
                if kind == "dangling":
                    os.symlink(os.path.join(d, "elsewhere", "x"), path)
                elif kind == "fifo":
                    os.mkfifo(path)
                elif kind == "full":
                    os.symlink("/dev/full", path)
                elif kind == "file":
                    open(os.path.join(d, "elsewhere", "y"), "wb").write(b"old")
                    os.symlink(os.path.join(d, "elsewhere", "y"), path)
                else:
                    os.mkdir(path)
                args = [] if tiling else [os.fsencode(base + ".jpg")]
                try:
                    p = subprocess.run([BINARY, *args], cwd=d, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=30)
                except subprocess.TimeoutExpired:
                    fail("hang with %s at %r" % (kind, out_name))
                    shutil.rmtree(d)
                    continue
                count("hostile names and files")
                if os.path.exists(os.path.join(d, "elsewhere", "x")):
                    fail("written through a dangling link at %r" % out_name)
                expect_ok = kind == "file" or target == "log"
                if expect_ok != (p.returncode == 0) or p.returncode not in (0, 15):
                    fail("%s at %r: exit %d" % (kind, out_name, p.returncode))
                if p.returncode == 15 and b"ERROR: cannot write " + bout not in p.stdout:
                    fail("%s at %r not named" % (kind, out_name))
                if [n for n in os.listdir(d) if n.startswith(".pictiler-")]:
                    fail("temporary left")
                shutil.rmtree(d)


random.seed(16)
for phase, body in [("packing kills", lambda: kills_of_packing(100 * SCALE)),
                    ("tiling kills", lambda: kills_of_tiling(100 * SCALE)),
                    ("fills", lambda: fills(max(4096, 65536 // SCALE))),
                    ("races", lambda: races(100 * SCALE)),
                    ("hostile names", hostile_names)]:
    if os.environ.get("STRESS_PHASES") and phase not in os.environ["STRESS_PHASES"].split(","):
        continue
    started = time.monotonic()
    body()
    print("%s: %.0f s" % (phase, time.monotonic() - started), flush=True)
for k, v in sorted(counts.items()):
    print("%-32s %d" % (k, v))
print("failures:", len(failures))
sys.exit(1 if failures else 0)
