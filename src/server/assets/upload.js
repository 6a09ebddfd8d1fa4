(function () {
  "use strict";
  // Filled by the server: the folder of this page and the visitor's texts.
  var REL = "__REL__";
  var TEXT = { done: "__DONE__", failed: "__FAILED__", processing: "__PROCESSING__", retry: "__RETRY__" };

  var CHUNK_ABOVE = 8388608; // files larger than 8 MiB go in pieces
  var PIECE = 4194304; // 4 MiB per piece
  var MAX_MISMATCHES = 3; // 409 replies in a row before a file is given up

  var pick = document.getElementById("pick");
  var input = document.getElementById("file");
  var section = document.getElementById("up");
  var list = document.getElementById("up-list");
  if (!pick || !input || !section || !list) return;

  // Every file, retries included, waits for the one before it: one request at a time.
  var queue = Promise.resolve();
  function enqueue(job) {
    var run = function () { return sendFile(job); };
    queue = queue.then(run, run);
    return queue;
  }

  function newUploadId() {
    return "u" + Date.now().toString(36) + Math.random().toString(36).slice(2, 10);
  }

  // Names are visitor text: always set as text, never parsed as markup.
  function setRow(job, text) {
    job.row.textContent = text;
  }

  function showProcessing(job) {
    setRow(job, job.file.name + " · " + TEXT.processing);
  }

  function showProgress(job, sent, total) {
    var percent = total > 0 ? Math.round((sent / total) * 100) : 100;
    setRow(job, job.file.name + " · " + percent + "%" + (job.chunked ? " (分块)" : ""));
  }

  function showDone(job) {
    setRow(job, "✓ " + job.file.name + " · " + TEXT.done);
  }

  function showFailed(job, why) {
    setRow(job, "✗ " + job.file.name + " · " + TEXT.failed + (why ? " (" + why + ")" : "") + " ");
    var button = document.createElement("button");
    button.type = "button";
    button.className = "retry";
    button.textContent = TEXT.retry;
    button.addEventListener("click", function () {
      showProcessing(job);
      enqueue(job);
    });
    job.row.appendChild(button);
  }

  function failure(text) {
    var error = new Error(text);
    error.uploadText = text;
    return error;
  }

  // The error text of a refused reply: its message, else its error code, else the status.
  function replyFailure(reply) {
    var json = reply.json;
    if (json && json.message) return failure(String(json.message));
    if (json && json.error) return failure(String(json.error));
    return failure(String(reply.status));
  }

  // One POST; resolves with { status, json } (json null when the reply is not a JSON object),
  // rejects with "network" when no reply arrives.
  function post(url, body, headers, onProgress) {
    return new Promise(function (resolve, reject) {
      var xhr = new XMLHttpRequest();
      xhr.open("POST", url);
      Object.keys(headers).forEach(function (name) { xhr.setRequestHeader(name, headers[name]); });
      if (onProgress) {
        xhr.upload.onprogress = function (event) {
          if (event.lengthComputable) onProgress(event.loaded, event.total);
        };
      }
      xhr.onload = function () {
        var json = null;
        try { json = JSON.parse(xhr.responseText); } catch (ignored) { json = null; }
        if (json === null || typeof json !== "object") json = null;
        resolve({ status: xhr.status, json: json });
      };
      xhr.onerror = function () { reject(failure("network")); };
      xhr.onabort = xhr.onerror;
      xhr.send(body);
    });
  }

  // Header values must be printable ASCII; every name also travels in the query, which is what
  // the server reads when the header is missing.
  function isPrintableAscii(text) {
    return /^[\x20-\x7e]*$/.test(text);
  }

  function sendWhole(job) {
    var url = "/__upload?path=" + encodeURIComponent(REL) + "&name=" + encodeURIComponent(job.file.name);
    var headers = isPrintableAscii(job.file.name) ? { "X-File-Name": job.file.name } : {};
    var progress = function (sent, total) { showProgress(job, sent, total); };
    return post(url, job.file, headers, progress).then(function (reply) {
      if (reply.status !== 200 || !reply.json || reply.json.ok !== true) throw replyFailure(reply);
    });
  }

  function chunkUrl(job, offset) {
    var file = job.file;
    var url = "/__upload-chunk?name=" + encodeURIComponent(file.name) + "&uploadId=" + encodeURIComponent(job.id) +
      "&offset=" + encodeURIComponent(String(offset)) + "&total=" + encodeURIComponent(String(file.size));
    return REL ? url + "&path=" + encodeURIComponent(REL) : url;
  }

  // Pieces from offset 0; the server's `received` (in a 200 or a 409) says where to go on, so a
  // retry skips what the server already holds.
  function sendChunks(job) {
    var total = job.file.size;
    var offset = 0;
    var mismatches = 0;
    function next() {
      if (!(offset < total)) return Promise.reject(failure("incomplete"));
      var piece = job.file.slice(offset, Math.min(offset + PIECE, total));
      return post(chunkUrl(job, offset), piece, {}, null).then(function (reply) {
        var json = reply.json;
        if (reply.status === 409 && json && typeof json.received === "number" && mismatches < MAX_MISMATCHES) {
          mismatches += 1;
          offset = json.received;
          return next();
        }
        if (reply.status !== 200 || !json) throw replyFailure(reply);
        mismatches = 0;
        offset = typeof json.received === "number" ? json.received : NaN;
        showProgress(job, offset, total);
        if (json.complete === true) return undefined;
        return next();
      });
    }
    return next();
  }

  function sendFile(job) {
    var sending = job.chunked ? sendChunks(job) : sendWhole(job);
    return sending.then(
      function () { showDone(job); },
      function (error) { showFailed(job, error && error.uploadText ? error.uploadText : ""); });
  }

  function addJob(file) {
    var row = document.createElement("div");
    row.className = "up-row";
    list.appendChild(row);
    var job = { file: file, id: newUploadId(), chunked: file.size > CHUNK_ABOVE, row: row };
    showProcessing(job);
    return job;
  }

  pick.addEventListener("click", function () { input.click(); });
  input.addEventListener("change", function () {
    var files = Array.prototype.slice.call(input.files || []);
    if (files.length === 0) return;
    section.hidden = false;
    var last = null;
    files.map(addJob).forEach(function (job) { last = enqueue(job); });
    last.then(function () { input.value = ""; });
  });
})();
