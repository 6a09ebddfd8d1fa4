/*
 * Fills a template in a single left-to-right scan. At each step the placeholder that occurs
 * earliest is replaced, and scanning resumes after it.
 */
#include "server/files/page_template.hpp"

namespace vt::server {

void append_filled(std::string& out, std::string_view tmpl, std::initializer_list<TemplateFill> fills) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = std::string_view::npos;
    TemplateFill const* hit = nullptr;
    for (TemplateFill const& f : fills) {
      if (f.placeholder.empty()) continue;  // it would be found everywhere and replace nothing
      std::size_t const found = tmpl.find(f.placeholder, pos);
      // A missed search returns npos, which never compares less than `at`. The strict comparison
      // keeps the earlier-listed fill when two placeholders start at the same position.
      if (found < at) {
        at = found;
        hit = &f;
      }
    }
    if (hit == nullptr) break;
    out.append(tmpl.substr(pos, at - pos));
    out.append(hit->value);
    pos = at + hit->placeholder.size();
  }
  out.append(tmpl.substr(pos));
}

std::string filled(std::string_view tmpl, std::initializer_list<TemplateFill> fills) {
  // The template size plus each value counted once is only a first reservation; repeated
  // placeholders can still grow `out`.
  std::size_t size = tmpl.size();
  for (TemplateFill const& f : fills) size += f.value.size();
  std::string out;
  out.reserve(size);
  append_filled(out, tmpl, fills);
  return out;
}

}  // namespace vt::server
