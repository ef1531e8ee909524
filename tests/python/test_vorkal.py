"""The module vorkal: its one-shot calls, VorkalFile and open in the shapes lzma gives them,
their containers against vorkal-cli's, and streaming with bounded memory on threads."""

import functools
import io
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tarfile
import threading
import time
import zlib

import pytest

import vorkal

CORPUS = pathlib.Path(os.environ.get("VORKAL_CORPUS_DIR", pathlib.Path(__file__).parents[3] / "shared/corpus"))
CLI = os.environ.get("VORKAL_CLI", "vorkal-cli")
needs_corpus = pytest.mark.skipif(not CORPUS.is_dir(), reason="no ../shared/corpus")


def corpus(name, size=None):
    data = (CORPUS / name).read_bytes()
    return data if size is None else data[:size]


def cli(*args, data=None):
    """vorkal-cli with its settings from the command line alone."""
    env = {k: v for k, v in os.environ.items() if k != "VORKAL_DEFAULTS"}
    return subprocess.run([CLI, "-q", *args], input=data, capture_output=True, check=True, env=env).stdout


def python(*args, **kwargs):
    """A new interpreter that imports this vorkal, wherever it runs."""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(vorkal.__file__)))
    return subprocess.run([sys.executable, *args], env=env, capture_output=True, **kwargs)


def sample(size, seed=1):
    """Text-like bytes that no transform is chosen for: words from a small vocabulary."""
    rng = random.Random(seed)
    words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randint(1, 9))) for _ in range(300)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


# Small pieces of the corpus, one for each transform the automatic choice makes, at every
# preset: the whole files take minutes at the coder's speed.
SAMPLES = [
    ("empty", lambda: b""),
    ("one byte", lambda: b"x"),
    ("words", lambda: sample(40_000)),
    pytest.param("alice29.txt", lambda: corpus("alice29.txt", 48_000), marks=needs_corpus),
    pytest.param("shimx64.efi (call filter)", lambda: corpus("shimx64.efi", 48_000), marks=needs_corpus),
    pytest.param("wave (delta)", lambda: corpus("speech-s16-mono-22k.wav", 48_000), marks=needs_corpus),
    pytest.param("fireworks.jpeg", lambda: corpus("fireworks.jpeg", 48_000), marks=needs_corpus),
]


@pytest.mark.parametrize("label,make", SAMPLES)
def test_round_trip_at_every_preset(label, make):
    data = make()
    for preset in range(vorkal.PRESET_MIN, vorkal.PRESET_MAX + 1):
        packed = vorkal.compress(data, preset, name=label)
        assert vorkal.decompress(packed) == data, preset
        # The file object writes the same container and reads it back.
        buffer = io.BytesIO()
        with vorkal.VorkalFile(buffer, "wb", preset=preset, name=label) as f:
            assert f.write(data) == len(data)
            assert f.tell() == len(data)
        assert buffer.getvalue() == packed, preset
        buffer.seek(0)
        with vorkal.VorkalFile(buffer) as f:
            assert f.read() == data, preset
        header = vorkal.info(packed)
        assert (header.name, header.size, header.crc) == (label, len(data), zlib.crc32(data))


@needs_corpus
@pytest.mark.parametrize("path", sorted((CORPUS / "reference").glob("*.vkl")) if CORPUS.is_dir() else [],
                         ids=lambda p: p.name)
def test_reference_containers_restore_and_are_reproduced(path):
    """Containers of an independent writer: restored, and written again byte for byte."""
    original_name, settings = path.stem.split("@")
    byte, min_match = settings.split("-")
    original = corpus(original_name)
    container = path.read_bytes()
    header = vorkal.info(path)
    assert (header.size, header.crc, header.min_match) == (len(original), zlib.crc32(original), None)
    assert (header.memory_mb, header.order) == (2 ** ((int(byte, 16) >> 4) - 2), int(byte, 16) & 15)
    with vorkal.open(path) as f:
        assert f.read() == original
    if len(original) <= 200_000:  # the rest would take most of a minute
        assert vorkal.compress(original, memory=header.memory_mb, order=header.order, min_match=int(min_match),
                               name=header.name) == container


@pytest.mark.parametrize("args,kwargs", [
    (["-1", "--name", "a.txt"], dict(preset=1, name="a.txt")),
    (["-2", "--name", "dir/b.bin"], dict(preset=2, name="dir/b.bin")),
    (["-3", "--name", "-"], dict(preset=3, name="-")),
    (["-5", "--name", "x" * 300], dict(preset=5, name="x" * 300)),
    (["--memory", "4", "--order", "15", "--min-match", "2", "--name", "n"],
     dict(memory=4, order=15, min_match=2, name="n")),
    (["-4", "--order", "3", "--name", "name with spaces \u00e9"], dict(preset=4, order=3, name="name with spaces \u00e9")),
])
def test_same_bytes_as_the_cli(args, kwargs, tmp_path):
    data = sample(30_000, seed=len(args))
    from_cli = cli("-c", *args, data=data)
    assert vorkal.compress(data, **kwargs) == from_cli
    # And through a path, where the stored name is given the same way.
    with vorkal.open(tmp_path / "out.vkl", "wb", **kwargs) as f:
        shutil.copyfileobj(io.BytesIO(data), f, 1000)
    assert (tmp_path / "out.vkl").read_bytes() == from_cli


def test_stored_name_defaults_to_the_path_without_vkl(tmp_path):
    data = sample(5000)
    (tmp_path / "report.txt").write_bytes(data)
    with vorkal.open(tmp_path / "mine.vkl", "wb") as f:
        f.write(data)
    assert vorkal.info(tmp_path / "mine.vkl").name == "mine"
    with vorkal.open(tmp_path / "report.vkl", "xb") as f:  # as the CLI names it from report.txt
        pass
    with pytest.raises(FileExistsError):
        vorkal.open(tmp_path / "report.vkl", "xb")
    with open(tmp_path / "report.vkl", "wb") as raw, vorkal.open(raw, "wb", name="report.txt") as f:
        f.write(data)
    assert (tmp_path / "report.vkl").read_bytes() == cli("-c", str(tmp_path / "report.txt"))
    # Names are bytes in the container: ones that are not UTF-8 come back through os.fsencode.
    packed = vorkal.compress(b"", name=b"caf\xe9")
    assert os.fsencode(vorkal.info(packed).name) == b"caf\xe9"
    assert packed == cli("-c", "--name", os.fsdecode(b"caf\xe9"), data=b"")


def test_tarfile_through_vorkal_open(tmp_path):
    members = {f"dir/file{i}.txt": sample(3000 * i + 1, seed=i) for i in range(1, 6)}
    # Written by tarfile through vorkal.open; read back by seeking and as a stream.
    with vorkal.open(tmp_path / "a.tar.vkl", "wb", preset=1) as f, tarfile.open(fileobj=f, mode="w") as tar:
        for name, data in members.items():
            entry = tarfile.TarInfo(name)
            entry.size = len(data)
            tar.addfile(entry, io.BytesIO(data))
    for mode in ("r", "r:", "r|"):
        with vorkal.open(tmp_path / "a.tar.vkl") as f, tarfile.open(fileobj=f, mode=mode) as tar:
            got = {m.name: tar.extractfile(m).read() for m in tar}
        assert got == members, mode
    # A tar that vorkal-cli compressed, read as a user's one-liner would.
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w") as tar:
        tar.add(__file__, arcname="test_vorkal.py")
    (tmp_path / "b.tar").write_bytes(buffer.getvalue())
    cli(str(tmp_path / "b.tar"))
    script = ("import vorkal, tarfile, sys\n"
              "with tarfile.open(fileobj=vorkal.open(sys.argv[1])) as t:\n"
              "    sys.stdout.buffer.write(t.extractfile('test_vorkal.py').read())\n")
    out = python("-c", script, str(tmp_path / "b.vkl"), check=True)
    assert out.stdout == pathlib.Path(__file__).read_bytes()


def test_text_modes(tmp_path):
    lines = ["first line\n", "zweite Zeile \u00e4\u00f6\u00fc\n", "\u4e09\n"]
    with vorkal.open(tmp_path / "t.vkl", "wt", encoding="utf-8") as f:
        f.writelines(lines)
    with vorkal.open(tmp_path / "t.vkl", "rt", encoding="utf-8") as f:
        assert list(f) == lines
    with vorkal.open(tmp_path / "t.vkl", "rt", encoding="latin-1", newline="") as f:
        assert f.read() == "".join(lines).encode("utf-8").decode("latin-1")


def test_reading_seeks_peeks_and_stops_early():
    data = (sample(100_000, seed=7) * 130)[: 3 * (8 << 20) // 2]  # a block and a half: two pieces
    packed = vorkal.compress(data, 1, memory=4)
    with vorkal.VorkalFile(io.BytesIO(packed)) as f:
        assert f.readable() and f.seekable() and not f.writable() and f.mode == "rb"
        assert f.peek(1)[:1] == data[:1]
        assert f.read(10) == data[:10]
        assert f.seek(9_000_000) == 9_000_000
        assert f.read(5) == data[9_000_000:9_000_005]
        decoder = f._buffer.raw._thread
        assert f.seek(8_999_000) == 8_999_000  # back into the bytes kept, then on past them
        assert f.read(600_000) == data[8_999_000:9_599_000]
        assert f._buffer.raw._thread is decoder, "a short seek back decoded again"
        assert f.seek(100) == 100 and f.tell() == 100  # backwards: decoded again from the start
        assert f.read1(50) == data[100:150]
        assert f.seek(-3, io.SEEK_END) == len(data) - 3
        assert f.read() == data[-3:]
        assert f.read() == b""
        assert f.seek(5) == 5 and f.readline() == data[5:data.index(b"\n", 5) + 1]
    # Closed in the middle: the decoding thread ends with it.
    before = threading.active_count()
    f = vorkal.VorkalFile(io.BytesIO(packed))
    assert f.read(1) == data[:1]
    assert threading.active_count() == before + 1
    f.close()
    assert threading.active_count() == before
    with pytest.raises(ValueError):
        f.read()


def test_a_file_object_that_cannot_seek():
    data = sample(100_000)
    read, write = os.pipe()
    threading.Thread(target=lambda: (os.write(write, vorkal.compress(data)), os.close(write))).start()
    with open(read, "rb", buffering=0) as pipe, vorkal.VorkalFile(pipe) as f:
        assert not f.seekable()
        with pytest.raises(io.UnsupportedOperation):
            f.seek(0)
        out = io.BytesIO()
        shutil.copyfileobj(f, out, 777)
    assert out.getvalue() == data


# A header's size is refused before anything is allocated for it, however much the file claims.
HUGE_CLAIM_SCRIPT = """
import resource, sys, vorkal
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
try:
    vorkal.decompress(bytes.fromhex(sys.argv[1]))
except vorkal.VorkalError as e:
    print(e.code)
"""


def test_a_header_is_checked_before_its_size_is_allocated():
    packed = vorkal.compress(b"hello", 1, memory=4, name="a")  # the size lies at 8..11
    negative = packed[:8] + (2**31).to_bytes(4, "little") + packed[12:]
    with pytest.raises(vorkal.VorkalError) as refused:
        vorkal.info(negative)
    assert refused.value.code == -6
    # 24 bytes claiming 2 GiB less one: corrupt, not a failed allocation of 2 GiB.
    claim = packed[:8] + (2**31 - 1).to_bytes(4, "little") + packed[12:]
    assert len(claim) <= 24
    out = python("-c", HUGE_CLAIM_SCRIPT, claim.hex(), text=True, check=True)
    assert int(out.stdout) != -7, "the claimed size was allocated"
    assert int(out.stdout) in (-5, -6)


def test_the_version_is_the_librarys():
    import _vorkal
    assert vorkal.__version__ == _vorkal.LIBRARY_VERSION
    major, minor, patch = map(int, vorkal.__version__.split("."))  # three numbers, no more


def test_a_decompressor_takes_pieces_as_they_arrive():
    data = sample(300_000)
    packed = vorkal.compress(data, 1)
    d = vorkal.VorkalDecompressor()
    out = b"".join(d.decompress(packed[i:i + 1000]) for i in range(0, len(packed), 1000))
    assert not d.eof and d.needs_input
    out += d.finish()
    assert out == data and d.eof and d.unused_data == b""
    with pytest.raises(EOFError):
        d.decompress(b"more")

    # At most max_length at a time; needs_input says whether more is waiting.
    d = vorkal.VorkalDecompressor()
    out = d.decompress(packed, max_length=1000)
    assert len(out) <= 1000
    while not d.needs_input:
        piece = d.decompress(b"", max_length=70_000)
        assert len(piece) <= 70_000
        out += piece
    while not d.eof:
        out += d.finish(max_length=70_000)
    assert out == data

    cut = vorkal.VorkalDecompressor()
    cut.decompress(packed[:len(packed) // 2])
    with pytest.raises(vorkal.TruncatedError):
        cut.finish()
    with pytest.raises(vorkal.VorkalError) as refused:
        vorkal.VorkalDecompressor(memlimit=1 << 20).decompress(packed)
    assert refused.value.code == -15


def test_a_memory_limit_refuses_a_container_that_needs_more():
    data = sample(5000)
    packed = vorkal.compress(data, 5)  # 512 MiB of model
    with pytest.raises(vorkal.VorkalError) as refused:
        vorkal.decompress(packed, memlimit=512 << 20)
    assert refused.value.code == -15
    assert vorkal.decompress(packed, memlimit=600 << 20) == data
    with pytest.raises(ValueError):
        vorkal.decompress(packed, memlimit=0)


# Each case: the container, how it is spoilt, the library's code.
def _damaged_cases():
    packed = vorkal.compress(sample(20_000), name="a")
    flip = bytearray(packed)
    flip[len(packed) // 2] ^= 0x10
    crc = bytearray(packed)
    crc[-len(packed) + 12] ^= 1  # the header's CRC (name "a": bytes 12..15)
    return [
        ("coded byte flipped", bytes(flip), -6),
        ("wrong CRC", bytes(crc), -6),
        ("cut short", packed[:-20], -5),
        ("magic alone", packed[:4], -5),
        ("bytes behind", packed + b"\0\0\0\0\0", -13),
        ("two joined", packed + packed, -13),
        ("header cut", packed[:9], -5),
        ("not a container", b"PK\3\4" + packed[4:], -2),
        ("bad settings byte", packed[:4] + b"\x41" + packed[5:], -4),
    ]


@pytest.mark.parametrize("label,container,code", _damaged_cases(), ids=lambda c: c if isinstance(c, str) else "")
def test_damaged_containers_raise_vorkal_error(label, container, code):
    with pytest.raises(vorkal.VorkalError) as one_shot:
        vorkal.decompress(container)
    assert one_shot.value.code == code
    with pytest.raises(vorkal.VorkalError) as streamed:
        with vorkal.VorkalFile(io.BytesIO(container)) as f:
            f.read()
    assert streamed.value.code == code
    assert str(streamed.value) == str(one_shot.value)
    # Data that ends inside a container is also an EOFError, as the standard modules raise.
    for raised in (one_shot.value, streamed.value):
        assert isinstance(raised, vorkal.TruncatedError) == (code == -5)
        assert isinstance(raised, EOFError) == (code == -5)


def test_errors_of_callbacks_and_of_the_file_object_come_through():
    class Full(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            raise OSError(28, "No space left on device")

    f = vorkal.VorkalFile(Full(), "wb")
    f.write(b"data")
    with pytest.raises(OSError, match="No space"):
        f.close()  # the coding happens here
    assert f.closed


@pytest.mark.parametrize("call,error", [
    (lambda: vorkal.compress(b"", 0), ValueError),
    (lambda: vorkal.compress(b"", 6), ValueError),
    (lambda: vorkal.compress(b"", "2"), TypeError),
    (lambda: vorkal.compress(b"", True), TypeError),
    (lambda: vorkal.compress(b"", memory=48), ValueError),
    (lambda: vorkal.compress(b"", memory=1024), ValueError),
    (lambda: vorkal.compress(b"", order=1), ValueError),
    (lambda: vorkal.compress(b"", order=16), ValueError),
    (lambda: vorkal.compress(b"", min_match=1), ValueError),
    (lambda: vorkal.compress(b"", min_match=256), ValueError),
    (lambda: vorkal.compress(b"", transform=vorkal.TRANSFORM_LANE_MERGE), ValueError),
    (lambda: vorkal.compress(b"", name="a\0b"), ValueError),
    (lambda: vorkal.compress(b"", name=3), TypeError),
    (lambda: vorkal.compress("text"), TypeError),
    (lambda: vorkal.decompress("text"), TypeError),
    (lambda: vorkal.info(3.5), TypeError),
    (lambda: vorkal.VorkalFile(io.BytesIO(), "a"), ValueError),
    (lambda: vorkal.VorkalFile(io.BytesIO(), "rw"), ValueError),
    (lambda: vorkal.VorkalFile(12.5), TypeError),
    (lambda: vorkal.VorkalFile(io.BytesIO(), "r", name="x"), ValueError),
    (lambda: vorkal.VorkalFile(io.BytesIO(), "r", memory=8), ValueError),
    (lambda: vorkal.VorkalFile(io.BytesIO(), "r", preset=2), ValueError),
    (lambda: vorkal.open(io.BytesIO(), "rb", preset=5), ValueError),
    (lambda: vorkal.VorkalFile(io.BytesIO(), "w", preset=9), ValueError),
    (lambda: vorkal.open(io.BytesIO(), "rb", encoding="utf-8"), ValueError),
    (lambda: vorkal.open(io.BytesIO(), "rtb"), ValueError),
    (lambda: vorkal.VorkalFile(io.BytesIO(), "w").read(), io.UnsupportedOperation),
    (lambda: vorkal.VorkalFile(io.BytesIO(), "w").seek(0), io.UnsupportedOperation),
    (lambda: vorkal.VorkalFile(io.BytesIO(vorkal.compress(b""))).write(b""), io.UnsupportedOperation),
])
def test_bad_arguments_raise_like_lzma(call, error):
    with pytest.raises(error):
        call()


def test_info_of_a_file_object_leaves_it_where_it_was(tmp_path):
    packed = vorkal.compress(b"hello", name="a.txt")
    f = io.BytesIO(b"skip" + packed)
    f.seek(4)
    assert vorkal.info(f) == vorkal.Info("a.txt", 5, 0x3610A686, 32, 4, None, vorkal.TRANSFORM_NONE)
    assert f.tell() == 4
    assert vorkal.decompress(packed) == b"hello"


# A child process streams a file far larger than its memory may grow: 100 MB through
# VorkalFile to a container and back, its peak resident size checked at the end. The bytes
# are a 1 MiB block of words over and over, which the coder's long matches take quickly (a few
# seconds each way); what the check proves is that neither direction holds the file, its
# container or a growing buffer, not anything about the coder's speed on real data.
STREAM_SCRIPT = r"""
import hashlib, os, random, sys, vorkal
path, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(5)
words = [bytes(rng.choices(b"abcdefghij klmnopqrstuvwxyz", k=rng.randint(2, 12))) for _ in range(500)]
block = b" ".join(rng.choices(words, k=200_000))[: 1 << 20]
sent, got = hashlib.sha256(), hashlib.sha256()
with vorkal.open(path, "wb", preset=1, memory=4) as f:
    for offset in range(0, size, len(block)):
        piece = block[: size - offset]
        f.write(piece)
        sent.update(piece)
restored = 0
with vorkal.open(path) as f:
    while piece := f.read1(1 << 16):
        got.update(piece)
        restored += len(piece)
assert restored == size and got.digest() == sent.digest(), "the stream changed"
# The peak of this program alone: ru_maxrss would include the parent's before exec.
with open("/proc/self/status") as status:
    peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
print(peak * 1024, os.path.getsize(path))
"""


def test_a_100_mb_stream_in_bounded_memory(tmp_path):
    size = 100_000_000
    out = python("-c", STREAM_SCRIPT, str(tmp_path / "big.vkl"), str(size), text=True, check=True)
    peak, _ = map(int, out.stdout.split())
    # The table (4 MiB), the library's own buffers (about 25 MiB), at most 8 MiB queued and a
    # piece of decoded bytes, 2 MiB kept for seeks back, 8 MiB spooled, and the interpreter:
    # well below the stream's 100 MB.
    assert peak < 80 << 20, f"peak resident size {peak} bytes"


def test_threads_code_in_parallel():
    inputs = [sample(60_000, seed=s) for s in range(6)]
    expected = [vorkal.compress(d, 1 + s % 3) for s, d in enumerate(inputs)]
    results = [None] * len(inputs)
    errors = []

    def work(s):
        try:
            packed = vorkal.compress(inputs[s], 1 + s % 3)
            buffer = io.BytesIO()
            with vorkal.VorkalFile(buffer, "w", preset=1 + s % 3) as f:
                f.write(inputs[s])
            results[s] = (packed, buffer.getvalue(), vorkal.decompress(packed),
                          vorkal.VorkalFile(io.BytesIO(packed)).read())
        except BaseException as e:
            errors.append(e)

    threads = [threading.Thread(target=work, args=(s,)) for s in range(len(inputs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for s, (packed, streamed, restored, read) in enumerate(results):
        assert packed == streamed == expected[s] and restored == read == inputs[s]


def test_the_gil_is_released_while_coding():
    """A stream whose callbacks are all built-in calls runs no Python code of its own from
    start to end, so another thread can only see it in the middle, its input read part way,
    if the GIL is let go while the library codes. The input is larger than a block, so that
    the first block is coded while the second is not read yet."""
    data = (sample(100_000) * 100)[: (8 << 20) + 1_000_000]
    source, out, seen = io.BytesIO(data), [], []
    worker = threading.Thread(target=vorkal._vorkal.compress_stream,
                              args=(source.read, functools.partial(source.seek, 0), out.append, 4, 2, 6, b"", -1))
    worker.start()
    while worker.is_alive():
        if 0 < source.tell() < len(data):
            seen.append(source.tell())
        time.sleep(0.001)
    worker.join()
    assert seen, "no other thread ran while the library coded"
    assert vorkal.decompress(b"".join(out)) == data


def test_python_m_vorkal(tmp_path):
    data = sample(50_000)
    (tmp_path / "a.txt").write_bytes(data)
    run = lambda *args, **kw: python("-m", "vorkal", *args, cwd=tmp_path, **kw)
    assert run("-3", "a.txt").returncode == 0
    assert (tmp_path / "a.txt.vkl").read_bytes() == cli("-c", "-3", "--name", "a.txt", str(tmp_path / "a.txt"))
    assert run("a.txt").returncode == 1  # the output exists
    listed = run("-l", "a.txt.vkl", text=True).stdout
    assert "a.txt" in listed and f"{zlib.crc32(data):08x}" in listed
    assert run("-t", "a.txt.vkl").returncode == 0
    (tmp_path / "a.txt").unlink()
    assert run("-d", "a.txt.vkl").returncode == 0
    assert (tmp_path / "a.txt").read_bytes() == data
    # Standard input to standard output, both ways.
    packed = run(input=data).stdout
    assert packed == cli("-c", "--name", "stdin", data=data)
    assert run("-d", input=packed).stdout == data
    damaged = packed[:-1] + bytes([packed[-1] ^ 1])
    (tmp_path / "bad.vkl").write_bytes(damaged)
    result = run("-t", "bad.vkl", text=True)
    assert result.returncode == 1 and "Input data corrupt" in result.stderr
