#pragma once
// Filling the fixed texts of our pages (the code page, the listing's scripts, visitor messages)
// with values: each placeholder is a literal word such as "__REL__" or "{files}", replaced
// wherever it stands in the template.
#include <initializer_list>
#include <string>
#include <string_view>

namespace vt::server {

struct TemplateFill {
  std::string_view placeholder;
  std::string_view value;
};

// Appends `tmpl` to `out` with every placeholder replaced by its value, in one pass from left to
// right: an inserted value is never searched again, so a folder named "__DONE__" or a visitor
// text holding "{size}" stays as it is, whatever order the fills are given in. Where two
// placeholders start at the same place, the first listed wins; an empty placeholder replaces
// nothing. Cost: one search per fill per replacement, over the template only; no allocation
// beyond `out`'s growth.
void append_filled(std::string& out, std::string_view tmpl, std::initializer_list<TemplateFill> fills);

// append_filled into a fresh string.
std::string filled(std::string_view tmpl, std::initializer_list<TemplateFill> fills);

}  // namespace vt::server
