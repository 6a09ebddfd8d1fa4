#include "desktop/page_bridge.hpp"

#include "desktop/page_scheme.hpp"
#include "desktop/page_script.hpp"
#include "desktop/resolver_sink.hpp"
#include "platform/task_end.hpp"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>

namespace vt::desktop {

namespace {

// The reply object of one call: made, answered and released on the loop thread.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c) : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(PendingReply const&) = delete;
  PendingReply& operator=(PendingReply const&) = delete;

  void send(std::string const& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void answer_now(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, std::string const& json) {
  PendingReply(reply, context).send(answer_text(ok, json));
}

}  // namespace

// The calls still waiting for their answer, by id. Loop thread only: the resolvers' sinks, which
// any thread may drop last, hold an id and a weak handle, never a reply, so a reply and its
// JavaScript context leave on the loop thread, after their answer or with the bridge at shutdown.
class PageBridge::Replies {
 public:
  std::uint64_t add(WebKitScriptMessageReply* reply, JSCContext* context) {
    std::uint64_t const id = next_id_++;
    pending_.try_emplace(id, reply, context);
    return id;
  }

  // Answers the call and lets its reply go; a call answered already is not there any more.
  void send(std::uint64_t id, std::string const& text) {
    auto const node = pending_.extract(id);
    if (!node.empty()) node.mapped().send(text);
  }

  std::size_t size() const { return pending_.size(); }

 private:
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, PendingReply> pending_;
};

PageBridge::PageBridge(WebKitUserContentManager* content, std::shared_ptr<LoopGate> gate, OnCall on_call)
    : content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))),
      gate_(std::move(gate)),
      on_call_(std::move(on_call)),
      secret_(make_call_secret()),
      replies_(std::make_shared<Replies>()) {
  std::string const pattern = std::string(kPageScheme) + "://*/*";
  char const* allow[] = {pattern.c_str(), nullptr};
  std::string const source = page_script(secret_);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  std::string const signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
  handler_id_ = g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeChannel, nullptr);
}

PageBridge::~PageBridge() {
  webkit_user_content_manager_unregister_script_message_handler(content_, kBridgeChannel);
  g_signal_handler_disconnect(content_, handler_id_);
  g_object_unref(content_);
}

int PageBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, void* self) {
  guarded_call("page call", [&] { static_cast<PageBridge*>(self)->take(value, reply); });
  return TRUE;
}

void PageBridge::take(JSCValue* value, WebKitScriptMessageReply* reply) {
  char const* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  bool const ours = uri && is_page_address(uri) && jsc_value_is_string(value);
  std::unique_ptr<char, decltype(&g_free)> text(ours ? jsc_value_to_string(value) : nullptr, &g_free);
  auto call = text ? read_page_call(text.get(), secret_) : CallError{CallRefusal::foreign, {}};
  if (!call) {
    // A frame or page that is not ours learns nothing, not even why.
    if (call.error().kind == CallRefusal::foreign) return webkit_script_message_reply_return_error_message(reply, "");
    return answer_now(reply, jsc_value_get_context(value), false, json_string(call.error().text));
  }
  if (replies_->size() >= kMaxCallsInFlight)
    return answer_now(reply, jsc_value_get_context(value), false, json_string("too many calls in flight"));
  std::uint64_t const id = replies_->add(reply, jsc_value_get_context(value));
  auto sink = std::make_shared<Resolver::Sink>(
      [id, replies = std::weak_ptr<Replies>(replies_), gate = gate_](bool ok, std::string json) {
        auto send = [id, replies, text = answer_text(ok, json)] {
          if (auto const table = replies.lock()) table->send(id, text);
        };
        if (gate->on_loop_thread()) send();
        else gate->post(std::move(send));
      });
  on_call_(std::move(*call), Resolver(std::move(sink)));
}

}  // namespace vt::desktop
