/*
 * Dispatches a page's facility calls by exact name through a fixed table of handlers. Each handler
 * checks its arguments with text_arg and acts through the context's App or its request_close
 * callback. A success becomes the JSON text "null", and a failure's text is passed back as it is.
 * run_facility returns none for a name not in the table, so the caller can tell an unknown call
 * from a failed one.
 */
#include "desktop/facilities.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace vt::desktop {

namespace {

using Json = nlohmann::ordered_json;
using Handler = Result<std::string> (*)(FacilityContext const&, std::string const&, Json const&);

// Turns a void result into the JSON success value "null" and keeps the error when there is one.
Result<std::string> null_after(Result<void> r) {
  if (!r) return r.error();
  return std::string("null");
}

// A missing label means the window labelled "main"; a label that is present but not a string fails
// like any other text argument.
Result<std::string> label_or_main(Json const& args, std::string const& name) {
  if (!args.contains("label")) return std::string("main");
  return text_arg(args, "label", name);
}

// Serves both listen and unlisten: it only checks that `event` is a string and does nothing else.
Result<std::string> listen(FacilityContext const&, std::string const& name, Json const& args) {
  auto event = text_arg(args, "event", name);
  if (!event) return event.error();
  return std::string("null");
}

Result<std::string> emit(FacilityContext const& c, std::string const& name, Json const& args) {
  auto event = text_arg(args, "event", name);
  if (!event) return event.error();
  // A missing payload is sent as JSON null; dumping with the replace handler puts U+FFFD in place
  // of invalid UTF-8 instead of throwing.
  Json const payload = args.contains("payload") ? args["payload"] : Json(nullptr);
  return null_after(c.app.emit(*event, payload.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

Result<std::string> open_url(FacilityContext const& c, std::string const& name, Json const& args) {
  auto url = text_arg(args, "url", name);
  if (!url) return url.error();
  return null_after(c.app.open_url(*url));
}

Result<std::string> reveal(FacilityContext const& c, std::string const& name, Json const& args) {
  auto path = text_arg(args, "path", name);
  if (!path) return path.error();
  return null_after(c.app.reveal(*path));
}

Result<std::string> write_text(FacilityContext const& c, std::string const& name, Json const& args) {
  auto text = text_arg(args, "text", name);
  if (!text) return text.error();
  return null_after(c.app.write_clipboard(*text));
}

// One handler per Window member, chosen at compile time, e.g. window_op<&Window::show> for
// "window:show"; an unknown label fails with "no window <label>".
template <Result<void> (Window::*Op)()>
Result<std::string> window_op(FacilityContext const& c, std::string const& name, Json const& args) {
  auto label = label_or_main(args, name);
  if (!label) return label.error();
  Window* window = c.app.window(*label);
  if (!window) return fail("no window " + *label);
  return null_after((window->*Op)());
}

Result<std::string> close_window(FacilityContext const& c, std::string const& name, Json const& args) {
  auto label = label_or_main(args, name);
  if (!label) return label.error();
  return null_after(c.request_close(*label));
}

Result<std::string> message(FacilityContext const& c, std::string const& name, Json const& args) {
  auto text = text_arg(args, "text", name);
  if (!text) return text.error();
  MessageDialog dialog{.title = "", .text = *text, .kind = MessageKind::info};
  if (args.contains("title")) {
    auto title = text_arg(args, "title", name);
    if (!title) return title.error();
    dialog.title = *title;
  }
  // Any kind other than "error" or "warning", including a missing one, gives an info dialog.
  std::string const kind = args.value("kind", std::string("info"));
  dialog.kind = kind == "error" ? MessageKind::error : kind == "warning" ? MessageKind::warning : MessageKind::info;
  c.app.show_message(std::move(dialog));
  return std::string("null");
}

// run_facility searches this table in order; the declared size of 10 has to change along with the
// number of entries.
constexpr std::array<std::pair<std::string_view, Handler>, 10> kFacilities{{
    {"event:listen", listen},
    {"event:unlisten", listen},
    {"event:emit", emit},
    {"opener:open_url", open_url},
    {"opener:reveal", reveal},
    {"clipboard:write_text", write_text},
    {"window:show", window_op<&Window::show>},
    {"window:hide", window_op<&Window::hide>},
    {"window:close", close_window},
    {"dialog:message", message},
}};

}  // namespace

// Failure texts name both the key and the command, e.g. a missing `url` for `opener:open_url`
// gives "invalid args `url` for command `opener:open_url`: command opener:open_url missing
// required key url".
Result<std::string> text_arg(Json const& args, std::string const& key, std::string const& name) {
  auto const it = args.find(key);
  if (it == args.end())
    return fail("invalid args `" + key + "` for command `" + name + "`: command " + name + " missing required key " + key);
  if (!it->is_string())
    return fail("invalid args `" + key + "` for command `" + name + "`: invalid type: " + it->type_name() +
                ", expected a string");
  return it->get<std::string>();
}

std::optional<Result<std::string>> run_facility(FacilityContext const& context, std::string const& name,
                                                Json const& args) {
  for (auto const& [facility, handler] : kFacilities)
    if (facility == name) return handler(context, name, args);
  return std::nullopt;
}

}  // namespace vt::desktop
