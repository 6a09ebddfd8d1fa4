#pragma once
// The script injected at document start into our own top frame: it gives the page
// `window.__VANTOREL__` (invoke, listen, openUrl, reveal, writeClipboard) and keeps the call secret
// in its closure, where neither the page's other code through the global object nor any frame can
// read it. Pure; safe from any thread.
#include <string>
#include <string_view>

namespace vt::desktop {

// The name of the script-message channel the injected script posts to.
inline constexpr char kBridgeChannel[] = "__vantorel";

// The script with `secret` (hex digits) built in.
std::string page_script(std::string_view secret);

// The body run for each event: it hands `event` and `payload` (the payload's JSON text, passed as
// an argument and never pasted into script text) to the page's listeners.
inline constexpr std::string_view kDeliverEventBody =
    "const deliver = window.__VANTOREL_DELIVER__; if (deliver) deliver(event, payload);";

// A fresh random secret of 32 hex digits.
std::string make_call_secret();

}  // namespace vt::desktop
