/*
 * Builds the JavaScript through which the host and its pages talk. bridge_script fills in the
 * template that installs window.__NOLVO_IPC__, and the other builders produce one-line calls on
 * that object, which do nothing where it is absent. A call begins in invoke, which keeps its
 * promise under a new id and posts a message; a later answer or fetchAnswer script with the same
 * id settles it. Arguments ending in _json are pasted in as source, so they must be valid JSON,
 * while plain names go through quoted().
 */
#include "host/gtk/bridge_script.hpp"

#include <random>

#include "base/json.hpp"

namespace nolvo::host::gtk {
namespace {

// An id leaves the pending map before its promise settles, so a second answer to it is ignored.
// Calls and channels count their ids separately. toBase64 works in slices of 0x8000 bytes because
// apply can take only a limited number of arguments. Pieces of a large answer may arrive in any
// order; Promise.all keeps them in request order for joining, and one failed piece rejects the
// call. event walks a copy of the listeners, so a callback may unsubscribe while it runs. The
// object is frozen and its property fixed, so page code cannot swap its functions.
constexpr std::string_view kTemplate = R"JS((() => {
  const token = @TOKEN@;
  const post = (m) => window.webkit.messageHandlers.nolvo.postMessage(JSON.stringify(m));
  const pending = new Map();
  const listeners = new Map();
  const channels = new Map();
  let next = 1;
  const settle = (id, ok, value) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    (ok ? p.resolve : p.reject)(value);
  };
  let nextChannel = 1;
  const toBase64 = (bytes) => {
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  };
  const api = Object.freeze({
    label: @LABEL@,
    invoke(cmd, args, options) {
      return new Promise((resolve, reject) => {
        const id = next++;
        const onFirst = options && typeof options.onFirst === "function" ? options.onFirst : null;
        pending.set(id, { resolve, reject, onFirst });
        const m = { token, id, cmd: String(cmd) };
        if (options && options.binary === true) m.binary = true;
        if (onFirst && Number.isInteger(options.first) && options.first > 0) m.first = options.first;
        if (args instanceof ArrayBuffer) m.bytes = toBase64(new Uint8Array(args));
        else if (ArrayBuffer.isView(args)) m.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
        else m.payload = args === undefined ? {} : args;
        post(m);
      });
    },
    listen(event, callback) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (payload) => callback({ event, payload });
      listeners.get(event).add(entry);
      return () => listeners.get(event).delete(entry);
    },
    channel(callback) {
      const id = nextChannel++;
      channels.set(id, callback);
      return "__CHANNEL__:" + id;
    },
    closeChannel(ref) {
      channels.delete(Number(String(ref).slice("__CHANNEL__:".length)));
    },
    deliver(id, message) {
      const callback = channels.get(id);
      if (!callback) return;
      try { callback(message); } catch (e) { console.error(e); }
    },
    answer(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      (ok ? p.resolve : p.reject)(value);
    },
    first(id, base64) {
      const p = pending.get(id);
      if (!p || !p.onFirst) return;
      const text = atob(base64);
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
      try { p.onFirst(bytes.buffer); } catch (e) { console.error(e); }
    },
    fetchAnswer(id, key, parts, binary) {
      // Marks for the benchmark: where the time of a big answer goes.
      performance.mark("answer-fetch");
      // The engine carries a body in small reads, one after the other, slowly: the pieces come
      // compressed (a tenth of the bytes) and at once. Text is read as text and parsed once
      // (Response.json() measured slower in WebKitGTK); a binary form is joined and handed on.
      const pieces = [];
      for (let i = 0; i < parts; i++) {
        pieces.push(fetch("@ANSWER_PATH@" + key + "/" + i, { cache: "no-store" }).then((r) => {
          if (!r.ok || !r.body) throw new Error("the answer could not be read");
          const body = new Response(r.body.pipeThrough(new DecompressionStream("deflate")));
          return binary ? body.arrayBuffer() : body.text();
        }));
      }
      if (binary) {
        Promise.all(pieces).then((buffers) => {
          let size = 0;
          for (const b of buffers) size += b.byteLength;
          const whole = buffers.length === 1 ? buffers[0] : new ArrayBuffer(size);
          if (buffers.length > 1) {
            const bytes = new Uint8Array(whole);
            let at = 0;
            for (const b of buffers) { bytes.set(new Uint8Array(b), at); at += b.byteLength; }
          }
          buffers.length = 0;
          performance.mark("answer-text");
          settle(id, true, whole);
        }, (e) => settle(id, false, String(e)));
        return;
      }
      Promise.all(pieces).then((texts) => {
        const text = texts.length === 1 ? texts[0] : texts.join("");
        texts.length = 0;
        performance.mark("answer-text");
        let value;
        try { value = JSON.parse(text); } catch (e) { settle(id, false, String(e)); return; }
        performance.mark("answer-parsed");
        settle(id, true, value);
      }, (e) => settle(id, false, String(e)));
    },
    event(event, payload) {
      for (const entry of [...(listeners.get(event) || [])]) {
        try { entry(payload); } catch (e) { console.error(e); }
      }
    },
  });
  Object.defineProperty(window, "__NOLVO_IPC__", { value: api, writable: false, configurable: false });
})();
)JS";

// Replaces the first occurrence only, so each placeholder may stand once in the template. The key
// has to be present: with npos as position, std::string::replace throws.
void replace(std::string& text, std::string_view key, std::string_view value) {
  size_t at = text.find(key);
  text.replace(at, key.size(), value);
}

// A JSON string is also a JavaScript literal, with its quotes and escapes, so the result goes into
// a script without further quoting.
std::string quoted(std::string_view text) { return dump_compact(OrderedJson(std::string(text))); }

}  // namespace

std::string new_bridge_token() {
  std::random_device random;
  std::string token;
  constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    // Each of the four 32-bit words gives eight digits, lowest four bits first: 0x1234abcd is
    // written "dcba4321". The order does not matter for a random token.
    uint32_t word = random();
    for (int j = 0; j < 8; ++j) token += kHex[(word >> (4 * j)) & 15];
  }
  return token;
}

std::string bridge_script(std::string_view token, std::string_view label) {
  std::string script(kTemplate);
  replace(script, "@TOKEN@", quoted(token));
  replace(script, "@LABEL@", quoted(label));
  // Goes in without quoted() because the template already has this placeholder inside a string
  // literal.
  replace(script, "@ANSWER_PATH@", kAnswerPath);
  return script;
}

// With id 7 and value [1] the call reads answer(7, true, [1]). The id must be the number the page
// sent: the page's map tells 7 from "7", and an unknown id is silently ignored.
std::string answer_script(std::string_view id_json, bool ok, std::string_view value_json) {
  std::string script = "window.__NOLVO_IPC__ && window.__NOLVO_IPC__.answer(";
  script += id_json;
  script += ok ? ", true, " : ", false, ";
  script += value_json;
  script += ");";
  return script;
}

// Plain quotes are enough, as the base64 alphabet has neither quotes nor backslashes. This script
// has to run before the one that settles the call, because afterwards the id is gone and the rows
// are dropped.
std::string first_rows_script(std::string_view id_json, std::string_view base64) {
  std::string script = "window.__NOLVO_IPC__ && window.__NOLVO_IPC__.first(";
  script += id_json;
  script += ", \"";
  script += base64;
  script += "\");";
  return script;
}

// The page fetches pieces 0 to parts - 1, so 3 parts mean the key followed by "/0", "/1" and "/2".
// A text answer needs at least one part: joining none gives an empty string, which fails to parse
// and rejects the call.
std::string fetch_answer_script(std::string_view id_json, std::string_view key, size_t parts, bool binary) {
  std::string script = "window.__NOLVO_IPC__ && window.__NOLVO_IPC__.fetchAnswer(";
  script += id_json;
  script += ", ";
  script += quoted(key);
  script += ", ";
  script += std::to_string(parts);
  script += binary ? ", true);" : ", false);";
  return script;
}


// The id is the bare number after "__CHANNEL__:", not the whole reference, since the page stores
// its channels under numbers. A message for a closed channel is dropped.
std::string channel_script(std::string_view id_json, std::string_view message_json) {
  std::string script = "window.__NOLVO_IPC__ && window.__NOLVO_IPC__.deliver(";
  script += id_json;
  script += ", ";
  script += message_json;
  script += ");";
  return script;
}

// The event name is plain text and gets quoted here, while the payload is already JSON. A listener
// that throws is logged in the page and does not keep the others from running.
std::string event_script(std::string_view event, std::string_view payload_json) {
  std::string script = "window.__NOLVO_IPC__ && window.__NOLVO_IPC__.event(";
  script += quoted(event);
  script += ", ";
  script += payload_json;
  script += ");";
  return script;
}

}  // namespace nolvo::host::gtk
