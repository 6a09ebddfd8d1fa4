#include "core/json_strict.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace vt {

namespace {

using Json = nlohmann::ordered_json;

// Builds the document from the SAX events and stops at the first repeated key. Only used inside
// one parse, on one thread.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  Json take() { return std::move(root_); }
  std::string const& error() const { return error_; }

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool v) override { return add(Json(v)); }
  bool number_integer(number_integer_t v) override { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(Json(v)); }
  bool number_float(number_float_t v, string_t const&) override { return add(Json(v)); }
  bool string(string_t& v) override { return add(Json(std::move(v))); }
  bool binary(binary_t& v) override { return add(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (!levels_.back().keys.insert(k).second) {
      error_ = "repeated key \"" + k + "\" in a JSON object";
      return false;
    }
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& ex) override {
    error_ = ex.what();
    return false;
  }

 private:
  struct Level {
    Json* container;
    std::unordered_set<std::string> keys;  // only filled for objects
  };

  // Places a value in the open container (or as the root) and returns where it now lives.
  Json* place(Json&& v) {
    if (levels_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *levels_.back().container;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // The key is known to be new, so it is appended without ordered_map's linear search.
    auto& members = static_cast<Json::object_t::Container&>(parent.get_ref<Json::object_t&>());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }

  bool add(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json&& v) {
    levels_.push_back(Level{place(std::move(v)), {}});
    return true;
  }
  bool close() {
    levels_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Level> levels_;
  std::string key_;
  std::string error_;
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
  // nlohmann's reader skips a leading BOM on its own, so it is refused before parsing.
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) return fail("JSON text starts with a byte-order mark");
  // nlohmann's lexer takes a NUL byte for the end of the input, so `{}` NUL `junk` would read as
  // `{}`. JSON never holds a raw NUL (inside a string it must be escaped), so any NUL is an error.
  if (text.find('\0') != std::string_view::npos) return fail("JSON text holds a NUL byte");
  StrictBuilder builder;
  // strict = true: anything after the value is a parse error.
  bool const ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON text") : builder.error());
  return builder.take();
}

}  // namespace vt
