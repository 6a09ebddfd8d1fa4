#pragma once
// The native end of the page bridge: takes the calls that the injected script posts, answers only
// our own page in the top frame, bounds what a page can keep in flight, and answers each call
// exactly once from whichever thread its resolver is used on.
//
// Thread-safety: made, used and destroyed on the loop thread; the resolvers it hands out may be
// used and dropped on any thread, and hold nothing of WebKit's: an answer given elsewhere is
// posted to the loop thread, where the call's reply is answered and released.
#include "desktop/app.hpp"
#include "desktop/loop_gate.hpp"
#include "desktop/page_call.hpp"

#include <functional>
#include <memory>
#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace vt::desktop {

// A page that floods calls gets refusals beyond this many unanswered ones instead of growing the
// queue without bound.
inline constexpr int kMaxCallsInFlight = 256;

class PageBridge {
 public:
  using OnCall = std::function<void(PageCall call, Resolver resolver)>;  // runs on the loop thread
  // Installs the script (top frame, our scheme only) and the message channel on `content`.
  PageBridge(WebKitUserContentManager* content, std::shared_ptr<LoopGate> gate, OnCall on_call);
  ~PageBridge();
  PageBridge(PageBridge const&) = delete;
  PageBridge& operator=(PageBridge const&) = delete;

  // The view whose address is checked at each call; set once the view exists.
  void attach(WebKitWebView* view) { view_ = view; }

 private:
  static int on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        void* self);
  void take(JSCValue* value, WebKitScriptMessageReply* reply);
  class Replies;

  WebKitUserContentManager* content_;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<LoopGate> gate_;
  OnCall on_call_;
  std::string secret_;
  // The one owner; answers reach it through weak handles and miss it once the bridge has gone.
  std::shared_ptr<Replies> replies_;
  unsigned long handler_id_ = 0;
};

}  // namespace vt::desktop
