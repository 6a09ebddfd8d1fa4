#include "visitor_i18n/visitor_i18n.hpp"

#include "core/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vt::embedded {
extern const std::string_view visitor_locales_json;
}

namespace vt::i18n {

namespace {

using nlohmann::json;

// Builds the table straight from reader events, so that a wrong shape stops the read at its
// first token and no document tree is built on the way.
class TableReader final : public nlohmann::json_sax<json> {
 public:
  LocaleTable table;
  std::string error;

  bool null() override { return wrong("null"); }
  bool boolean(bool) override { return wrong("a boolean"); }
  bool number_integer(number_integer_t) override { return wrong("a number"); }
  bool number_unsigned(number_unsigned_t) override { return wrong("a number"); }
  bool number_float(number_float_t, string_t const&) override { return wrong("a number"); }
  bool binary(binary_t&) override { return wrong("binary data"); }
  bool start_array(std::size_t) override { return wrong("an array"); }
  bool end_array() override { return false; }  // never reached: every array is refused at its start

  bool start_object(std::size_t) override {
    if (depth_ == 2) return wrong("an object");
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 2) {
      key_ = std::move(name);
      return true;
    }
    // A repeated language replaces the earlier one as a whole, like any repeated member.
    lang_name_ = name;
    lang_ = &table[std::move(name)];
    lang_->clear();
    return true;
  }
  bool string(string_t& text) override {
    if (depth_ != 2) return wrong("a text");
    (*lang_)[key_] = std::move(text);
    return true;
  }
  bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& e) override {
    // The reader quotes the bytes it stopped at, which may be broken UTF-8.
    error = lossy_utf8(without_exception_id(e.what()));
    return false;
  }

 private:
  int depth_ = 0;
  std::string lang_name_;
  std::string key_;
  std::unordered_map<std::string, std::string>* lang_ = nullptr;

  bool wrong(std::string_view found) {
    std::string where = depth_ == 0   ? "the table must be an object of languages"
                        : depth_ == 1 ? "language \"" + lang_name_ + "\" must be an object of texts"
                                      : "\"" + lang_name_ + "\".\"" + key_ + "\" must be a text";
    error = where + ", found " + std::string(found);
    return false;
  }

  // "[json.exception.parse_error.101] parse error at line 1, column 2: …" → "parse error at …"
  static std::string without_exception_id(std::string_view what) {
    if (what.starts_with('[')) {
      auto const end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
  }
};

LocaleTable parse_built_in_table() {
  auto parsed = parse_locale_table(visitor_locales_json());
  if (!parsed) {
    // The table is compiled in: only a broken build gets here, never a request.
    std::fprintf(stderr, "visitor_locales.json is malformed: %s\n", parsed.error().text.c_str());
    std::abort();
  }
  return std::move(*parsed);
}

// LocaleTable's maps hash std::string without transparent lookup, so looking up a string_view
// there would build a std::string per lookup. These views into the loaded table (which never
// changes) let a lookup hash the caller's view directly; the cost is one extra map node per
// language and per text (21 × 57 views, some tens of KB), built once next to the table.
using TextIndex = std::unordered_map<std::string_view, std::string_view>;
using TableIndex = std::unordered_map<std::string_view, TextIndex>;

TableIndex index_of(LocaleTable const& table) {
  TableIndex index;
  for (auto const& [lang, texts] : table) {
    TextIndex& entry = index[lang];
    for (auto const& [key, text] : texts) entry.emplace(key, text);
  }
  return index;
}

// Function-local statics: built by the first caller while concurrent callers wait, read-only
// and lock-free afterwards.
TableIndex const& visitor_index() {
  static TableIndex const index = index_of(load_visitor_locales());
  return index;
}

std::optional<std::string_view> find_text(TableIndex const& index, std::string_view lang,
                                          std::string_view key) {
  auto const texts = index.find(lang);
  if (texts == index.end()) return std::nullopt;
  auto const text = texts->second.find(key);
  if (text == texts->second.end()) return std::nullopt;
  return text->second;
}

struct Alias {
  std::string_view tag;
  std::string_view code;
};

// Chinese script and region tags, and Portuguese without a region or from Portugal, which the
// primary-subtag rule cannot map because no code is "zh" or "pt" alone.
constexpr std::array<Alias, 12> aliases = {{{"zh", "zh-Hans"},
                                            {"zh-cn", "zh-Hans"},
                                            {"zh-sg", "zh-Hans"},
                                            {"zh-my", "zh-Hans"},
                                            {"zh-hans", "zh-Hans"},
                                            {"zh-tw", "zh-Hant"},
                                            {"zh-hk", "zh-Hant"},
                                            {"zh-mo", "zh-Hant"},
                                            {"zh-hant", "zh-Hant"},
                                            {"pt", "pt-BR"},
                                            {"pt-br", "pt-BR"},
                                            {"pt-pt", "pt-BR"}}};

}  // namespace

std::string_view visitor_locales_json() { return vt::embedded::visitor_locales_json; }

Result<LocaleTable> parse_locale_table(std::string_view json_text) {
  // A byte-order mark is not part of JSON's grammar; the reader would skip it silently.
  if (json_text.starts_with("\xEF\xBB\xBF"))
    return fail("parse error at line 1, column 1: byte-order mark before the JSON text");
  TableReader reader;
  if (!json::sax_parse(json_text.data(), json_text.data() + json_text.size(), &reader))
    return fail(std::move(reader.error));
  return std::move(reader.table);
}

LocaleTable const& load_visitor_locales() {
  static LocaleTable const table = parse_built_in_table();
  return table;
}

std::string_view visitor_text(std::string_view lang, std::string_view key) {
  TableIndex const& index = visitor_index();
  if (auto const text = find_text(index, lang, key)) return *text;
  if (auto const text = find_text(index, "en", key)) return *text;
  return key;
}

std::optional<std::string_view> normalize_visitor_lang(std::string_view tag) {
  std::string dashed(trim_white_space(tag));
  std::replace(dashed.begin(), dashed.end(), '_', '-');
  std::string const text = to_lower_unicode(dashed);
  if (text.empty()) return std::nullopt;
  for (auto const& [alias, code] : aliases)
    if (text == alias) return code;
  std::string_view const primary = std::string_view(text).substr(0, text.find('-'));
  for (std::string_view const code : visitor_languages) {
    std::string const lowered = to_lower_unicode(code);
    if (lowered == text || lowered == primary) return code;
  }
  return std::nullopt;
}

}  // namespace vt::i18n
