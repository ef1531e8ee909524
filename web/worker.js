// The worker's script, after the WebAssembly module's glue (Worker.cpp has the calls). One job
// at a time: the page stops a job by ending the whole worker, as a running job never returns
// to this event loop. In a scope of its own, so as to shadow none of the glue's names (run...).
(() => {
    "use strict";

    const reader = new FileReaderSync();
    let input = null, position = 0, pieces = [];

    Module.presets = [];
    Module.readInput = (buffer, size) => {
        try {
            const end = Math.min(position + size, input.size);
            const bytes = new Uint8Array(reader.readAsArrayBuffer(input.slice(position, end)));
            HEAPU8.set(bytes, buffer);
            position += bytes.length;
            return bytes.length;
        } catch (error) {
            return -1;
        }
    };
    Module.writeOutput = (buffer, size) => {
        pieces.push(HEAPU8.slice(buffer, buffer + size));
        return 0;
    };
    Module.rewindInput = () => {
        position = 0;
        return 0;
    };
    Module.reportProgress = (done, total) => {
        postMessage({type: "progress", done, total});
        return 0;
    };

    // The message for a code, with the setting that asked too much where it is the memory.
    function failure(code, memory) {
        const text = UTF8ToString(_web_message(code));
        return {type: "failed", code, message: code === -7 && memory ? `${text} (memory ${memory} MB)` : text};
    }

    function run(file, job, memory) {
        input = file;
        position = 0;
        pieces = [];
        const code = job();
        const result = code === 0 ? {type: "done", blob: new Blob(pieces, {type: "application/octet-stream"})}
                                  : failure(code, memory);
        input = null;
        pieces = [];
        return result;
    }

    function handle(request) {
        const file = request.file;
        switch (request.type) {
        case "list": {
            const head = new Uint8Array(reader.readAsArrayBuffer(file.slice(0, 270)));
            const code = ccall("web_list", "number", ["array", "number", "string", "number"],
                               [head, head.length, file.name, file.size]);
            return code === 1 ? {type: "listed", listed: Module.listed}
                   : code === 0 ? {type: "plain"} : failure(code);
        }
        case "compress":
            return run(file, () => ccall("web_compress", "number", ["number", "number", "number", "string"],
                                         [request.memory, request.order, request.minMatch, file.name]),
                       request.memory);
        case "restore":
            return run(file, () => _web_restore(), request.memory);
        }
    }

    Module.onRuntimeInitialized = () => {
        _web_presets();
        self.onmessage = (event) => postMessage(handle(event.data));
        const messages = {};
        for (let code = 0; code >= -12; --code)
            messages[code] = UTF8ToString(_web_message(code));
        postMessage({type: "ready", presets: Module.presets, messages});
    };
})();
