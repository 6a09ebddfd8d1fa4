/*
 * Builds the injected script by pasting the call secret into a fixed text, and makes that secret
 * from 16 random bytes. The script stops unless the message handler exists and it runs in the top
 * frame. It wraps each post in a promise that reads the leading 1 or 0, and keeps listeners in a
 * per-event map of ids. The native side reaches that map through a window property defined with a
 * value only, so it cannot be overwritten or redefined.
 */
#include "desktop/page_script.hpp"

#include "core/panic.hpp"

#include <openssl/rand.h>

#include <cstdio>

namespace vt::desktop {

namespace {

// Calls go out as three lines (secret, name as JSON, arguments as JSON); answers come back as "1"
// or "0" followed by the JSON value. A listener that throws is reported and the others still run.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.__vantorel;
  if (!channel || window.top !== window) return;
  const post = channel.postMessage.bind(channel);
  const secret = '@SECRET@';
  const parse = JSON.parse, stringify = JSON.stringify;
  const invoke = (name, args = {}) => {
    let text;
    try {
      text = secret + '\n' + stringify(String(name)) + '\n' + String(stringify(args));
    } catch (e) {
      return Promise.reject('invalid JSON arguments: ' + e);
    }
    return post(text).then((reply) => {
      const value = parse(reply.slice(1));
      if (reply[0] === '1') return value;
      throw value;
    });
  };
  const listeners = new Map();
  let nextId = 1;
  const listen = (event, handler) => invoke('event:listen', { event: String(event) }).then(() => {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return () => {
      const set = listeners.get(event);
      if (set) set.delete(id);
      return invoke('event:unlisten', { event: String(event) }).catch(() => {});
    };
  });
  const deliver = (event, payloadJson) => {
    const set = listeners.get(event);
    if (!set) return;
    const payload = parse(payloadJson);
    for (const handler of [...set.values()]) {
      try { handler({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  const api = Object.freeze({
    invoke,
    listen,
    openUrl: (url) => invoke('opener:open_url', { url: String(url) }),
    reveal: (path) => invoke('opener:reveal', { path: String(path) }),
    writeClipboard: (text) => invoke('clipboard:write_text', { text: String(text) }),
  });
  Object.defineProperty(window, '__VANTOREL__', { value: api });
  Object.defineProperty(window, '__VANTOREL_DELIVER__', { value: deliver });
})();
)JS";

}  // namespace

std::string page_script(std::string_view secret) {
  std::string out(kScript);
  std::string_view const mark = "@SECRET@";
  // The secret is hex digits, so it cannot end the single-quoted literal it is pasted into.
  out.replace(out.find(mark), mark.size(), secret);
  return out;
}

std::string make_call_secret() {
  unsigned char bytes[16];
  // There is no fallback: when RAND_bytes fails, the program panics.
  if (RAND_bytes(bytes, sizeof bytes) != 1) panic("the system random generator failed");
  std::string hex;
  char digit[3];
  for (unsigned char b : bytes) {
    // Each byte becomes two lowercase hex digits plus a terminator, which is why digit holds 3; 16
    // bytes give 32 digits. Example: byte 10 gives "0a".
    std::snprintf(digit, sizeof digit, "%02x", b);
    hex += digit;
  }
  return hex;
}

}  // namespace vt::desktop
