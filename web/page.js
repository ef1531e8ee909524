// The page: takes a file, lists a container or offers to compress anything else, and runs the
// job in a worker (vorkal-worker.js) so that the page stays responsive. A plain script, not a
// module: a browser loads no module from file://.
"use strict";

const $ = (id) => document.getElementById(id);
const TooLarge = 2 ** 31; // a container holds less than 2 GiB: such a file is refused unread
const Cancelled = -10, TooLargeCode = -11;

let worker = null, presets = [], messages = {}, file = null, listed = null, downloadUrl = null;
let onReady = null, onAnswer = null;

// The worker runs from its own text, as a browser starts no worker from a file:// address.
function startWorker() {
    const source = URL.createObjectURL(new Blob([`(${VorkalWorker})()`], {type: "text/javascript"}));
    worker = new Worker(source);
    URL.revokeObjectURL(source);
    worker.onmessage = ({data}) => {
        if (data.type === "ready") {
            presets = data.presets;
            messages = data.messages;
            fillSettings();
            document.body.dataset.ready = "true";
            if (onReady)
                onReady();
        } else if (data.type === "progress")
            showProgress(data.done, data.total);
        else if (onAnswer)
            onAnswer(data);
    };
    // A worker that died (the browser refused it memory, or anything else) is started again.
    worker.onerror = (event) => {
        event.preventDefault();
        restartWorker();
        finish({type: "failed", message: event.message || "The job stopped"});
    };
}

function restartWorker() {
    worker.terminate();
    document.body.dataset.ready = "false";
    startWorker();
}

// Sends a request once the worker is ready; answer takes the worker's reply.
function ask(request, answer) {
    onAnswer = answer;
    if (document.body.dataset.ready === "true")
        worker.postMessage(request);
    else
        onReady = () => {
            onReady = null;
            worker.postMessage(request);
        };
}

const grouped = (n) => n.toLocaleString("en-US");

// H:MM:SS, as the programs show a length of time.
function duration(ms) {
    const s = Math.floor(ms / 1000), days = Math.floor(s / 86400);
    const time = `${Math.floor((s % 86400) / 3600)}:${String(Math.floor((s % 3600) / 60)).padStart(2, "0")}:` +
                 String(s % 60).padStart(2, "0");
    return days > 0 ? `${days} d ${time}` : time;
}

function fillSettings() {
    const preset = $("preset"), memory = $("memory");
    if (preset.options.length > 0)
        return;
    presets.forEach((p, i) => preset.add(new Option(p.name, String(i), false, p.name === "Normal")));
    preset.add(new Option("Custom", "custom"));
    for (let mb = 4; mb <= 512; mb *= 2)
        memory.add(new Option(String(mb), String(mb)));
    applyPreset();
}

// A preset fills the three settings; changing one of them makes the choice custom.
function applyPreset() {
    const p = presets[Number($("preset").value)];
    if (!p)
        return;
    $("memory").value = String(p.memory);
    $("order").value = String(p.order);
    $("min-match").value = String(p.minMatch);
}

function show(section) {
    for (const id of ["container", "plain"])
        $(id).hidden = id !== section;
}

function say(text) {
    $("message").textContent = text;
    $("message").hidden = !text;
}

function openFile(chosen) {
    file = chosen;
    listed = null;
    say("");
    show(null);
    $("result").hidden = true;
    if (file.size >= TooLarge) {
        say(`${file.name}: ${messages[TooLargeCode]}: a VORKAL container holds less than 2 GiB (2,147,483,648 bytes)`);
        return;
    }
    ask({type: "list", file}, (answer) => {
        if (answer.type === "listed") {
            listed = answer.listed;
            const cells = $("row").cells, l = listed;
            const values = [l.shownName, grouped(l.size), grouped(file.size), l.ratio ? `${l.ratio}%` : "",
                            l.crc.toString(16).toUpperCase().padStart(8, "0"),
                            `${l.memory} MB, order ${l.order}` + (l.transform === "none" ? "" : `, ${l.transform}`)];
            values.forEach((v, i) => (cells[i].textContent = v));
            show("container");
        } else if (answer.type === "plain") {
            showPlain();
        } else {
            say(`${file.name}: ${answer.message}`);
            // A file named like a container without being one may be one to compress, as the
            // window offers.
            if (answer.code === -3) {
                say(`${file.name}: ${answer.message}. If this file is not a VORKAL container, it can be compressed.`);
                showPlain();
            }
        }
    });
}

function showPlain() {
    $("plain-name").textContent = file.name;
    $("plain-size").textContent = `${grouped(file.size)} bytes`;
    show("plain");
}

// The name a container takes for a file: its extension changed to .vkl, or .vkl added, as the
// programs name it (a leading dot starts no extension).
function containerName(name) {
    const dot = name.lastIndexOf(".");
    return (dot > 0 ? name.slice(0, dot) : name) + ".vkl";
}

let started = 0, codingStarted = 0, busy = false;

function run(request, outputName) {
    busy = true;
    say("");
    $("result").hidden = true;
    $("job").hidden = false;
    $("restore").disabled = $("compress").disabled = true;
    $("progress").value = 0;
    $("job-text").textContent = "Starting...";
    started = codingStarted = performance.now();
    ask(request, (answer) => finish(answer, outputName));
}

function showProgress(done, total) {
    if (!busy)
        return;
    const now = performance.now();
    if (total === 0) { // a compression's first reading, for the size and the CRC
        $("job-text").textContent = `Reading: ${grouped(done)} bytes, elapsed ${duration(now - started)}`;
        codingStarted = now;
        return;
    }
    $("progress").value = done / total;
    const seconds = (now - codingStarted) / 1000, speed = seconds > 0 ? done / seconds : 0;
    const left = speed > 0 ? duration(((total - done) / speed) * 1000) : "-";
    $("job-text").textContent = `${(speed / 1048576).toFixed(2)} MB/s, elapsed ${duration(now - started)}, ` +
                                `left ${left}`;
    document.body.dataset.progress = String(done);
}

function finish(answer, outputName) {
    if (!busy)
        return;
    busy = false;
    $("job").hidden = true;
    $("restore").disabled = $("compress").disabled = false;
    if (answer.type === "done") {
        if (downloadUrl)
            URL.revokeObjectURL(downloadUrl);
        downloadUrl = URL.createObjectURL(answer.blob);
        const link = $("download");
        link.href = downloadUrl;
        link.download = outputName;
        link.textContent = `Save ${outputName} (${grouped(answer.blob.size)} bytes, ${duration(performance.now() - started)})`;
        $("result").hidden = false;
    } else
        say(`${file.name}: ${answer.message}`);
}

$("restore").onclick = () => run({type: "restore", file, memory: listed.memory}, listed.restoredName);
$("compress").onclick = () => {
    const memory = Number($("memory").value), order = Number($("order").value), minMatch = Number($("min-match").value);
    run({type: "compress", file, memory, order, minMatch}, containerName(file.name));
};
// Cancel ends the worker itself: a running job never looks at the worker's messages.
$("cancel").onclick = () => {
    restartWorker();
    finish({type: "failed", message: messages[Cancelled]});
};
$("preset").onchange = applyPreset;
for (const id of ["memory", "order", "min-match"])
    $(id).oninput = () => ($("preset").value = "custom");

$("file-input").onchange = (event) => {
    if (event.target.files.length > 0)
        openFile(event.target.files[0]);
    event.target.value = "";
};
const drop = $("drop");
drop.ondragover = (event) => {
    event.preventDefault();
    drop.classList.add("over");
};
drop.ondragleave = () => drop.classList.remove("over");
drop.ondrop = (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    if (event.dataTransfer.files.length > 0)
        openFile(event.dataTransfer.files[0]);
};
// A file dropped anywhere else is not opened by the browser in place of the page.
window.ondragover = window.ondrop = (event) => event.preventDefault();

startWorker();
