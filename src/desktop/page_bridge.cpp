#include "desktop/page_bridge.hpp"

#include "desktop/page_scheme.hpp"
#include "desktop/page_script.hpp"
#include "desktop/resolver_sink.hpp"
#include "platform/task_end.hpp"

#include <webkit2/webkit2.h>

#include <memory>

namespace vt::desktop {

namespace {

// The reply object of one call, released on the loop thread or when its last holder goes.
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

PageBridge::PageBridge(WebKitUserContentManager* content, std::shared_ptr<LoopGate> gate, OnCall on_call)
    : content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))),
      gate_(std::move(gate)),
      on_call_(std::move(on_call)),
      secret_(make_call_secret()) {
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
  if (in_flight_->load() >= kMaxCallsInFlight)
    return answer_now(reply, jsc_value_get_context(value), false, json_string("too many calls in flight"));
  in_flight_->fetch_add(1);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  auto sink = std::make_shared<Resolver::Sink>(
      [pending, gate = gate_, in_flight = in_flight_](bool ok, std::string json) {
        auto send = [pending, in_flight, text = answer_text(ok, json)] {
          pending->send(text);
          in_flight->fetch_sub(1);
        };
        if (gate->on_loop_thread()) send();
        else gate->post(std::move(send));
      });
  on_call_(std::move(*call), Resolver(std::move(sink)));
}

}  // namespace vt::desktop
