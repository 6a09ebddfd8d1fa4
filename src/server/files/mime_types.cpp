/*
 * Maps a file name to a content type by its extension, using a compile-time table kept in order so
 * a binary search can find a row. The static_assert fails the build if a row breaks that order. A
 * lookup takes the text after the last dot, checks it is valid UTF-8, lowercases it and searches
 * the table. Every miss, and every name without a usable extension, gets the same octet-stream
 * fallback.
 */
#include "server/files/mime_types.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace vt::server {

namespace {

// Sorted by extension for binary search; first type per extension only.
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {"3g2", "video/3gpp2"},
    {"3gp", "video/3gpp"},
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"ai", "application/postscript"},
    {"aif", "audio/aiff"},
    {"aiff", "audio/aiff"},
    {"apk", "application/vnd.android.package-archive"},
    {"apng", "image/apng"},
    {"asf", "video/x-ms-asf"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"azw", "application/vnd.amazon.ebook"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"bz", "application/x-bzip"},
    {"bz2", "application/x-bzip2"},
    {"c", "text/plain"},
    {"cc", "text/plain"},
    {"cer", "application/pkix-cert"},
    {"conf", "text/plain"},
    {"cpp", "text/plain"},
    {"crt", "application/x-x509-ca-cert"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"deb", "application/octet-stream"},
    {"dll", "application/octet-stream"},
    {"dmg", "application/octet-stream"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eml", "message/rfc822"},
    {"eot", "application/vnd.ms-fontobject"},
    {"eps", "application/postscript"},
    {"epub", "application/epub+zip"},
    {"exe", "application/octet-stream"},
    {"flac", "audio/flac"},
    {"flv", "video/x-flv"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"h", "text/plain"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"hpp", "text/plain"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"ini", "text/plain"},
    {"iso", "application/octet-stream"},
    {"jar", "application/java-archive"},
    {"java", "text/plain"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"key", "application/vnd.apple.keynote"},
    {"log", "text/plain"},
    {"m3u", "audio/x-mpegurl"},
    {"m3u8", "application/vnd.apple.mpegurl"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/x-m4v"},
    {"map", "text/plain"},
    {"md", "text/markdown"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mjs", "application/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"msi", "application/x-msdownload"},
    {"numbers", "application/vnd.apple.numbers"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pages", "application/vnd.apple.pages"},
    {"pdf", "application/pdf"},
    {"php", "application/x-httpd-php"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"ps", "application/postscript"},
    {"psd", "image/vnd.adobe.photoshop"},
    {"py", "text/plain"},
    {"rar", "application/vnd.rar"},
    {"rs", "text/x-rust"},
    {"rtf", "application/rtf"},
    {"sh", "application/x-sh"},
    {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"},
    {"swf", "application/x-shockwave-flash"},
    {"tar", "application/x-tar"},
    {"tgz", "application/gzip"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"toml", "text/plain"},
    {"ts", "video/vnd.dlna.mpeg-tts"},
    {"tsv", "text/tab-separated-values"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"vcf", "text/vcard"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"wmv", "video/x-ms-wmv"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml"},
    {"yaml", "text/yaml"},
    {"yml", "text/yaml"},
    {"zip", "application/zip"},
};

// The single fallback returned on every path that finds no row, so callers see one type for
// "unknown".
constexpr std::string_view kOctetStream = "application/octet-stream";

// Requires each extension to be strictly greater than the one before it, so a duplicated extension
// fails the check just as a misplaced one does.
constexpr bool table_is_sorted() {
  for (std::size_t i = 1; i < std::size(kTypes); ++i)
    if (!(kTypes[i - 1].first < kTypes[i].first)) return false;
  return true;
}
// Checked at compile time: a new row inserted out of place stops the build instead of silently
// hiding rows from lower_bound.
static_assert(table_is_sorted(), "the MIME table must stay sorted for binary search");

}  // namespace

std::string_view mime_type_for(std::string_view file_name) {
  // The last dot decides, so "backup.tar.gz" yields "gz" and maps to application/gzip, not to the
  // tar type.
  std::size_t dot = file_name.rfind('.');
  // No dot, or a dot only as the first character (".bashrc"): no extension.
  if (dot == std::string_view::npos || dot == 0) return kOctetStream;
  // A name ending in a dot, such as "notes.", leaves an empty extension, which the next line sends
  // to the fallback.
  std::string_view ext = file_name.substr(dot + 1);
  // Extensions that are not valid UTF-8 are refused before lowercasing or comparing them.
  if (ext.empty() || !is_valid_utf8(ext)) return kOctetStream;
  // Lowercased so "Photo.JPG" finds the "jpg" row; the table holds only lowercase keys.
  std::string const key = ascii_lower(ext);
  // The comparator puts the table row first and the key second, as lower_bound needs, and compares
  // a string_view with a std::string. The search returns the first row whose extension is not less
  // than the key.
  auto it = std::lower_bound(std::begin(kTypes), std::end(kTypes), key,
                             [](auto const& row, std::string const& k) { return row.first < k; });
  // lower_bound may stop on the next greater row rather than a match: for "jp" it lands on "jpe",
  // which differs, so the fallback is returned. Past the end means the key sorts after "zip".
  if (it != std::end(kTypes) && it->first == key) return it->second;
  return kOctetStream;
}

}  // namespace vt::server
