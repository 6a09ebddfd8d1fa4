#pragma once
// Text helpers of the visitor pages and replies.
#include <cstddef>
#include <string>
#include <string_view>

namespace vt::server {

// Replaces " & ' < > by &quot; &amp; &#39; &lt; &gt;.
std::string html_escape(std::string_view text);
// Every byte but A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex).
std::string percent_encode_component(std::string_view text);
// "?lang=<encoded value>" when the raw query has a lang member, else "".
std::string lang_link_suffix(std::string_view raw_query);
// Escapes for a double-quoted JSON or script string (\t \n \r \" \\ and \u00XX below U+0020).
std::string json_escape(std::string_view text);
// The listing icon for a file name.
std::string_view file_icon(std::string_view name);

// The same escapes appended to `out`, so a page is built in one buffer.
void append_html_escaped(std::string& out, std::string_view text);
void append_percent_encoded(std::string& out, std::string_view text);
void append_json_escaped(std::string& out, std::string_view text);
// The lengths the first two give, without making the text: a listing counts its page first.
std::size_t html_escaped_size(std::string_view text);
std::size_t percent_encoded_size(std::string_view text);

// json_escape for a string literal inside an HTML <script> element: "<" is also written as
// \u003c, so a value can never close the element ("</script>") or open a comment ("<!--").
std::string script_string_escape(std::string_view text);

}  // namespace vt::server
