#!/usr/bin/env python3
"""The page against vorkal-cli on one file: compress at Normal and restore, side by side.

bench/web_speed.py PAGE_DIR VORKAL_CLI FILE [RUNS]

PAGE_DIR is a built page (scripts/test-web.sh --build: build/web/page); FILE a text such as
bench/make-text.sh writes. Each run times vorkal-cli, then the page in headless Chromium
(from the click to the result offered, measured in the page), on the same file, in turn;
the medians of RUNS runs (default 3) and the page's time over the CLI's are printed.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from page_test import start_browser  # noqa: E402


def main():
    page_dir, cli, path = (os.path.abspath(a) for a in sys.argv[1:4])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    work = tempfile.mkdtemp()
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    browser, page = start_browser(work, downloads)
    times = {k: [] for k in ("cli compress", "page compress", "cli restore", "page restore")}
    try:
        page.load("file://" + os.path.join(page_dir, "index.html"))
        container = os.path.join(work, "file.vkl")

        def cli_time(*args):
            start = time.perf_counter()
            subprocess.run([cli, *args], check=True, capture_output=True)
            return time.perf_counter() - start

        def page_time(file, button):
            if page.open(file) not in ("plain", "container"):
                raise RuntimeError(f"the page refused {file}")
            page.js(f"window.started = performance.now(); $('{button}').click()")
            seconds = page.wait("$('job').hidden && performance.now() - started") / 1000
            if not page.js("$('message').hidden"):
                raise RuntimeError(page.js("$('message').textContent"))
            return seconds

        for _ in range(runs):
            times["cli compress"].append(cli_time("-z", "-k", "-f", "--normal", "-o", container, path))
            times["page compress"].append(page_time(path, "compress"))
            times["cli restore"].append(cli_time("-d", "-k", "-f", "-o", os.path.join(work, "restored"), container))
            times["page restore"].append(page_time(container, "restore"))
    finally:
        browser.terminate()
        browser.wait()
    size = os.path.getsize(path)
    median = {k: statistics.median(v) for k, v in times.items()}
    for k, v in median.items():
        print(f"{k}: {v:.2f} s median of {runs} ({size / v / 1e6:.2f} MB/s)")
    for job in ("compress", "restore"):
        print(f"{job}: the page takes {median['page ' + job] / median['cli ' + job]:.2f} times vorkal-cli's time")


if __name__ == "__main__":
    main()
