#pragma once
// The owner's page as built into the program: index.html, its style sheet and its script,
// Brotli-compressed. The table is generated from the front-end build when the program is built.
//
// Thread-safety: constant data; callable from any thread.
#include "desktop/builder.hpp"

#include <span>

// At global scope: the generated source defines it without including this header.
std::span<vt::desktop::Asset const> front_end_assets();
