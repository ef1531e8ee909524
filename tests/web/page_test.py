#!/usr/bin/env python3
"""The page (build/web/page) in headless Chromium, driven over the DevTools protocol.

page_test.py PAGE_DIR VORKAL_CLI CORPUS_DIR WORK_DIR

Files go in through the page's drop zone and file picker, results come out as the browser's
downloads, and each is compared byte for byte with what vorkal-cli writes or with the
corpus. The reference containers are skipped when CORPUS_DIR does not exist (a fresh clone
has none). The page is served on 127.0.0.1 for most cases and opened from file:// for one;
the server's log and the browser's requests show that nothing is fetched once it has loaded.
The screenshot of a listed container is left at WORK_DIR/page.png.
"""
import base64
import functools
import http.server
import json
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import zlib

# Only a guard against a hung browser: every wait below ends on an event long before it.
GUARD_SECONDS = 900


class DevTools:
    """A WebSocket client, just enough for the DevTools protocol on 127.0.0.1."""

    def __init__(self, url):
        parts = urllib.parse.urlparse(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=GUARD_SECONDS)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {parts.path} HTTP/1.1\r\nHost: {parts.netloc}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            reply += self.sock.recv(4096)
        head, self.buffer = reply.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError(f"no WebSocket: {head!r}")
        self.next_id = 0
        self.events = []

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise RuntimeError("the browser closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def _message(self):
        payload = b""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            data = self._read(length)
            opcode = first & 0x0F
            if opcode == 8:
                raise RuntimeError("the browser closed the connection")
            if opcode in (0, 1, 2):
                payload += data
                if first & 0x80:
                    return json.loads(payload)

    def _send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                                struct.pack(">BH", 0x80 | 126, n) if n < 65536 else struct.pack(">BQ", 0x80 | 127, n))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self._send(json.dumps(message))
        while True:
            reply = self._message()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]
            self.events.append(reply)

    def event(self, method, match=lambda params: True):
        """The first event of that kind that matches, taken from those received so far or next."""
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == method and match(e["params"]):
                    return self.events.pop(i)["params"]
            self.events.append(self._message())


class Page:
    def __init__(self, tools, session, downloads):
        self.tools, self.session, self.downloads = tools, session, downloads

    def call(self, method, **params):
        return self.tools.call(method, self.session, **params)

    def js(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise RuntimeError(details.get("exception", {}).get("description", details["text"]))
        return result["result"].get("value")

    def wait(self, condition):
        """Until the page's condition holds, looked at on each frame."""
        return self.js(f"new Promise(done => {{ const look = () => {{ const v = ({condition}); "
                       f"v ? done(v) : requestAnimationFrame(look); }}; look(); }})")

    def load(self, url):
        self.tools.events = [e for e in self.tools.events if e.get("method") != "Page.loadEventFired"]
        self.call("Page.navigate", url=url)
        self.tools.event("Page.loadEventFired")
        self.wait("document.body && document.body.dataset.ready === 'true'")

    def open(self, path, drop=False):
        """The page's answer to a file: 'container', 'plain' or the message shown."""
        self.js("$('container').hidden = $('plain').hidden = $('message').hidden = true")
        if drop:
            box = self.js("(() => { const r = $('drop').getBoundingClientRect(); "
                          "return [r.x + r.width / 2, r.y + r.height / 2]; })()")
            data = {"items": [], "files": [path], "dragOperationsMask": 1}
            for kind in ("dragEnter", "dragOver", "drop"):
                self.call("Input.dispatchDragEvent", type=kind, x=box[0], y=box[1], data=data)
        else:
            root = self.call("DOM.getDocument")["root"]["nodeId"]
            node = self.call("DOM.querySelector", nodeId=root, selector="#file-input")["nodeId"]
            self.call("DOM.setFileInputFiles", files=[path], nodeId=node)
        return self.wait("!$('container').hidden ? 'container' : !$('message').hidden ? $('message').textContent"
                         " : !$('plain').hidden ? 'plain' : ''")

    def run(self, button):
        """Starts the job and returns the message it ended with, or '' when it gave a result."""
        self.js(f"$('{button}').click()")
        return self.wait("$('job').hidden && (!$('result').hidden ? ' ' : $('message').textContent)").strip()

    def download(self):
        """The name and bytes of the result, saved by the browser as a user's click saves it."""
        self.js("$('download').click()")
        begun = self.tools.event("Browser.downloadWillBegin")
        self.tools.event("Browser.downloadProgress",
                         lambda p: p["guid"] == begun["guid"] and p["state"] in ("completed", "canceled"))
        with open(os.path.join(self.downloads, begun["guid"]), "rb") as f:
            return begun["suggestedFilename"], f.read()


def sample_text(size, seed):
    """Prose-like text of that many bytes: words of a small vocabulary, in sentences."""
    words = ("the of and to in is was that for on with as by at from this which page data file "
             "container model order memory match table coder restore compress browser worker").split()
    rng = random.Random(seed)
    parts, length = [], 0
    while length < size:
        sentence = " ".join(rng.choice(words) for _ in range(rng.randint(4, 14))).capitalize() + ". "
        parts.append(sentence)
        length += len(sentence)
    return "".join(parts).encode()[:size]


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    served = []

    def log_message(self, *args):
        QuietHandler.served.append(self.path)


def start_browser(work, downloads):
    """Headless Chromium with a page attached, saving downloads into that folder."""
    profile = os.path.join(work, "profile")
    shutil.rmtree(profile, ignore_errors=True)
    browser = subprocess.Popen(["chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                                "--remote-debugging-port=0", f"--user-data-dir={profile}",
                                "--no-first-run", "--no-default-browser-check", "about:blank"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        for line in browser.stderr:
            if line.startswith("DevTools listening on "):
                endpoint = line.split()[-1]
                break
        else:
            raise RuntimeError("chromium printed no DevTools address")
        threading.Thread(target=lambda: browser.stderr.read(), daemon=True).start()
        tools = DevTools(endpoint)
        tools.call("Browser.setDownloadBehavior", behavior="allowAndName", downloadPath=downloads,
                   eventsEnabled=True)
        target = tools.call("Target.createTarget", url="about:blank")["targetId"]
        session = tools.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        page = Page(tools, session, downloads)
        for domain in ("Page", "Runtime", "DOM", "Network"):
            page.call(f"{domain}.enable")
        page.call("Emulation.setDeviceMetricsOverride", width=1000, height=640, deviceScaleFactor=1, mobile=False)
        return browser, page
    except BaseException:
        browser.kill()
        raise


def main():
    page_dir, cli, corpus, work = (os.path.abspath(a) for a in sys.argv[1:5])
    inputs, downloads = os.path.join(work, "in"), os.path.join(work, "downloads")
    for d in (inputs, downloads):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)

    def write(name, data):
        path = os.path.join(inputs, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def vorkal(*args):
        return subprocess.run([cli, *args], capture_output=True, text=True)

    sample = write("sample.txt", sample_text(60000, 36))
    # Long enough that the job is still running when its first progress comes (about every MiB).
    long_input = write("long.txt", sample_text(4 << 20, 37))
    sample_vkl = os.path.join(inputs, "sample.vkl")
    vorkal("-z", "-k", "-f", "--fastest", "-o", sample_vkl, sample).check_returncode()
    packed = open(sample_vkl, "rb").read()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(QuietHandler, directory=page_dir))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    browser, page = start_browser(work, downloads)
    tools = page.tools
    results = []
    try:
        url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
        page.load(url)
        served_at_load = len(QuietHandler.served)
        tools.events = [e for e in tools.events if e.get("method") != "Network.requestWillBeSent"]

        def check(name, test):
            try:
                test()
                results.append(True)
                print(f"ok: {name}", flush=True)
            except Exception as error:  # each case's failure is told and the others still run
                results.append(False)
                print(f"FAIL: {name}: {error}", flush=True)

        def expect(what, got, wanted):
            if got != wanted:
                shown = lambda v: f"{len(v)} bytes" if isinstance(v, bytes) else repr(v)
                raise AssertionError(f"{what}: got {shown(got)}, wanted {shown(wanted)}")

        def preset(index):
            return f"$('preset').value = '{index}'; $('preset').dispatchEvent(new Event('change'))"

        def compress(label, cli_settings, choose, drop=False):
            expect("the page's answer", page.open(sample, drop=drop), "plain")
            page.js(choose)
            expect("the job's message", page.run("compress"), "")
            name, data = page.download()
            wanted = os.path.join(work, f"cli-{label}.vkl")
            vorkal("-z", "-k", "-f", *cli_settings, "-o", wanted, sample).check_returncode()
            expect("the download's name", name, "sample.vkl")
            expect("the container", data, open(wanted, "rb").read())

        check("Normal is the preset offered first", lambda: (
            page.open(sample), expect("preset", page.js("$('preset').selectedOptions[0].text"), "Normal")))
        check("a dropped file compressed at Normal is vorkal-cli's container",
              lambda: compress("normal", ["--normal"], "0", drop=True))
        check("Fastest gives vorkal-cli's container",
              lambda: compress("fastest", ["--fastest"], preset(0)))
        check("custom memory, order and shortest match give vorkal-cli's container",
              lambda: compress("custom", ["--memory", "8", "--order", "3", "--min-match", "5"],
                               "for (const [id, v] of [['memory', '8'], ['order', '3'], ['min-match', '5']]) "
                               "{ $(id).value = v; $(id).dispatchEvent(new Event('input')); }"))

        references = sorted(os.listdir(os.path.join(corpus, "reference"))) if os.path.isdir(corpus) else []
        if not references:
            print(f"skipped: the reference containers ({corpus} has none)")
        for reference in references:
            def restore(reference=reference):
                original = open(os.path.join(corpus, reference.split("@")[0]), "rb").read()
                expect("the page's answer", page.open(os.path.join(corpus, "reference", reference)), "container")
                expect("the row's CRC32", page.js("$('row').cells[4].textContent"), f"{zlib.crc32(original):08X}")
                expect("the job's message", page.run("restore"), "")
                name, data = page.download()
                expect("the download's name", name, reference.split("@")[0])
                expect("the restored file", data, original)
            check(f"{reference} restores to the corpus file", restore)

        # Each refusal in the words vorkal-cli uses for the same file.
        middle = len(packed) // 2
        refused = [("damaged.vkl", packed[:middle] + bytes([packed[middle] ^ 0x55]) + packed[middle + 1:], True),
                   ("cut.vkl", packed[:middle], True),
                   ("header-cut.vkl", packed[:12], False),
                   ("old.vkl", b"plain text that is named like a container\n", False)]
        for name, data, by_restore in refused:
            def refuse(name=name, data=data, by_restore=by_restore):
                path = write(name, data)
                message = page.open(path)
                if by_restore:
                    expect("the page's answer", message, "container")
                    message = page.run("restore")
                said = vorkal("-t", path)
                text = message.split(": ", 1)[1].split(". If this file")[0]
                if said.returncode == 0 or not text or text not in said.stderr:
                    raise AssertionError(f"the page says {message!r}, vorkal-cli {said.stderr.strip()!r}")
                expect("the result offered", page.js("$('result').hidden"), True)
            check(f"{name} is refused as vorkal-cli refuses it", refuse)

        def too_large():
            message = page.js("(() => { let read = false; openFile({name: 'huge.bin', size: 2 ** 31, "
                              "slice() { read = true; return new Blob(); }}); "
                              "return read ? 'read' : $('message').textContent; })()")
            expect("the message", message, "huge.bin: File too large: a VORKAL container holds less than 2 GiB "
                                           "(2,147,483,648 bytes)")
        check("a file of 2 GiB is refused before it is read", too_large)

        def cancel():
            expect("the page's answer", page.open(long_input), "plain")
            # Cancel is pressed as the first progress of the coding shows, before the page
            # hears anything more from the worker.
            page.js("delete document.body.dataset.progress; new Promise(done => { new MutationObserver((_, o) => "
                    "{ if (Number(document.body.dataset.progress) > 0) { o.disconnect(); $('cancel').click(); done(); } })"
                    ".observe(document.body, {attributes: true}); $('compress').click(); })")
            expect("the message", page.js("$('message').textContent"), "long.txt: Cancelled")
            expect("the result offered", page.js("$('result').hidden"), True)
            page.wait("document.body.dataset.ready === 'true'")
            compress("after-cancel", ["--normal"], preset(1))
        check("Cancel stops a running job and the page still works", cancel)

        def from_file_url():
            page.load("file://" + os.path.join(page_dir, "index.html"))
            expect("the page's answer", page.open(sample_vkl), "container")
            expect("the job's message", page.run("restore"), "")
            name, data = page.download()
            expect("the download's name", name, "sample.txt")
            expect("the restored file", data, open(sample, "rb").read())
        check("the page works from file://", from_file_url)

        def screenshot():
            shown = os.path.join(corpus, "reference", references[0]) if references else sample_vkl
            expect("the page's answer", page.open(shown), "container")
            png = base64.b64decode(page.call("Page.captureScreenshot", format="png")["data"])
            with open(os.path.join(work, "page.png"), "wb") as f:
                f.write(png)
        check("screenshot of a listed container", screenshot)

        def no_requests():
            expect("requests served after the page loaded", QuietHandler.served[served_at_load:], [])
            sent = [e["params"]["request"]["url"] for e in tools.events if e.get("method") == "Network.requestWillBeSent"]
            left = [u for u in sent if not u.startswith(("blob:", "data:", "file://"))]
            expect("requests that left the page", left, [])
        check("no request leaves the page once it has loaded", no_requests)
    finally:
        browser.terminate()
        browser.wait()
        server.shutdown()
    print(f"{results.count(True)} passed, {results.count(False)} failed")
    return 0 if results and all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
