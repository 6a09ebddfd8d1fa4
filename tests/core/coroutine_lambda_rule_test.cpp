// The three rules for lambdas and coroutines (see run_blocking in core/blocking.hpp), checked over
// every source and test file: no lambda written inside a co_await expression, no lambda that is a
// coroutine with a capture, and no co_await written as a function argument. A small scanner, not
// a parser: it knows comments, literals, brackets and the shape of a lambda and of a call, which
// is all the rules need.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vt {
namespace {

namespace fs = std::filesystem;

// The code with comments, string and character literals blanked out (newlines kept), so that
// neither a bracket nor a keyword inside them counts.
std::string code_only(std::string_view src) {
  std::string out(src);
  auto blank = [&out](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < out.size(); ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  std::size_t i = 0;
  while (i < src.size()) {
    if (src.compare(i, 2, "//") == 0) {
      std::size_t const end = src.find('\n', i);
      blank(i, end);
      i = end == std::string_view::npos ? src.size() : end;
    } else if (src.compare(i, 2, "/*") == 0) {
      std::size_t const end = std::min(src.find("*/", i + 2), src.size() - 2) + 2;
      blank(i, end);
      i = end;
    } else if (src[i] == 'R' && i + 1 < src.size() && src[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(src[i - 1])) || src[i - 1] == '_'))) {
      std::size_t const open = src.find('(', i);
      std::string const close = ")" + std::string(src.substr(i + 2, open - i - 2)) + "\"";
      std::size_t const end = std::min(src.find(close, open), src.size() - close.size()) + close.size();
      blank(i, end);
      i = end;
    } else if (src[i] == '"' || (src[i] == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(src[i - 1]))))) {
      // A quote after a digit is a digit separator (1'000), not a character literal.
      char const quote = src[i];
      std::size_t j = i + 1;
      while (j < src.size() && src[j] != quote && src[j] != '\n') j += src[j] == '\\' ? 2 : 1;
      blank(i, j + 1);
      i = j + 1;
    } else {
      ++i;
    }
  }
  return out;
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// The first place from `from` on where the brackets close below the level they started at, or
// where one of `stops` stands at that level; npos when there is none.
std::size_t level_end(std::string_view s, std::size_t from, std::string_view stops = {}) {
  int depth = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    char const c = s[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && --depth < 0) return i;
    if (depth == 0 && stops.find(c) != std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

// Just past the bracket that closes the one at `open`; npos when it is not closed.
std::size_t past_match(std::string_view s, std::size_t open) {
  std::size_t const close = level_end(s, open + 1);
  return close == std::string_view::npos ? close : close + 1;
}

// The word that ends just before `i` (after spaces), or "".
std::string_view word_before(std::string_view s, std::size_t i) {
  while (i > 0 && std::isspace(static_cast<unsigned char>(s[i - 1]))) --i;
  std::size_t start = i;
  while (start > 0 && is_word_char(s[start - 1])) --start;
  return s.substr(start, i - start);
}

bool is_keyword_at(std::string_view s, std::size_t i, std::string_view word) {
  return s.compare(i, word.size(), word) == 0 && (i == 0 || !is_word_char(s[i - 1])) &&
         (i + word.size() >= s.size() || !is_word_char(s[i + word.size()]));
}

struct Lambda {
  std::size_t start = 0;  // the '[' of its captures
  bool captures = false;
  std::size_t body_open = 0, body_end = 0;  // its '{' and just past its '}'
  bool coroutine = false;
};

// Whether a '[' at `i` can open a lambda: not an index, an array size or an attribute.
bool may_open_lambda(std::string_view s, std::size_t i) {
  if (s.compare(i, 2, "[[") == 0 || (i > 0 && s[i - 1] == '[')) return false;
  std::size_t p = i;
  while (p > 0 && std::isspace(static_cast<unsigned char>(s[p - 1]))) --p;
  if (p == 0) return true;
  char const before = s[p - 1];
  if (is_word_char(before)) {
    std::string_view const word = word_before(s, i);
    return word == "return" || word == "co_return" || word == "co_await" || word == "co_yield";
  }
  return before != ')' && before != ']' && before != '>';
}

// Reads the lambda whose captures open at `i`, if that is one.
std::optional<Lambda> lambda_at(std::string_view s, std::size_t i) {
  if (!may_open_lambda(s, i)) return std::nullopt;
  std::size_t const captures_end = past_match(s, i);
  if (captures_end == std::string_view::npos) return std::nullopt;
  Lambda l{i, s.substr(i + 1, captures_end - i - 2).find_first_not_of(" \t\n") != std::string_view::npos};
  std::size_t at = skip_space(s, captures_end);
  if (at < s.size() && s[at] == '<') {  // a template parameter list
    int depth = 0;
    for (; at < s.size(); ++at) {
      depth += s[at] == '<' ? 1 : s[at] == '>' ? -1 : 0;
      if (depth == 0) break;
    }
    at = skip_space(s, at + 1);
  }
  if (at < s.size() && s[at] == '(') {
    at = past_match(s, at);
    if (at == std::string_view::npos) return std::nullopt;
  } else if (at >= s.size() || s[at] != '{') {
    return std::nullopt;  // `auto& [a, b] = ...`, or not code at all
  }
  // Specifiers and a trailing return type run up to the body.
  for (; at < s.size() && s[at] != '{'; ++at) {
    if (s[at] == '(') at = level_end(s, at + 1);  // noexcept(...), decltype(...)
    if (at == std::string_view::npos || s[at] == ';' || s[at] == ',' || s[at] == '}') return std::nullopt;
  }
  if (at >= s.size()) return std::nullopt;
  l.body_open = at;
  l.body_end = past_match(s, at);
  if (l.body_end == std::string_view::npos) return std::nullopt;
  return l;
}

// The end of the expression of a co_await whose operand starts at `i`: the ';' or ',' at its own
// level, or the bracket that closes around it.
std::size_t co_await_end(std::string_view s, std::size_t i) {
  std::size_t const end = level_end(s, i, ";,");
  return end == std::string_view::npos ? s.size() : end;
}

// The bracket left open around `i` (the innermost one), or npos at the outermost level.
std::size_t open_around(std::string_view s, std::size_t i) {
  int depth = 0;
  while (i-- > 0) {
    char const c = s[i];
    if (c == ')' || c == ']' || c == '}') ++depth;
    if ((c == '(' || c == '[' || c == '{') && depth-- == 0) return i;
  }
  return std::string_view::npos;
}

// Whether the '(' at `open` begins the arguments of a call: it follows a name that is no keyword,
// a template's argument list that is no cast, or a closing bracket (a call's result, a subscript,
// a lambda called at once).
bool opens_call(std::string_view s, std::size_t open) {
  std::size_t p = open;
  while (p > 0 && std::isspace(static_cast<unsigned char>(s[p - 1]))) --p;
  if (p == 0) return false;
  char const before = s[p - 1];
  if (before == ')' || before == ']' || before == '}') return true;
  if (before == '>') {
    int depth = 0;
    for (std::size_t k = p; k-- > 0;) {
      depth += s[k] == '>' ? 1 : s[k] == '<' ? -1 : 0;
      if (depth == 0) return !word_before(s, k).ends_with("_cast");
    }
    return false;
  }
  if (!is_word_char(before)) return false;
  constexpr std::array<std::string_view, 12> kNotCalls = {"if",       "while",  "for",       "switch",
                                                          "return",   "co_return", "co_await", "co_yield",
                                                          "catch",    "sizeof", "decltype",  "noexcept"};
  std::string_view const word = word_before(s, open);
  return std::find(kNotCalls.begin(), kNotCalls.end(), word) == kNotCalls.end();
}

// Whether the co_await at `i` is (part of) a call's argument. Asking for the coroutine's own
// executor or state (asio::this_coro) never suspends, so nothing resumes there: it may stand in
// an argument.
bool is_call_argument(std::string_view s, std::size_t i) {
  std::size_t const operand = skip_space(s, i + 8);
  if (s.compare(operand, 10, "this_coro:") == 0 || s.compare(operand, 16, "asio::this_coro:") == 0) return false;
  std::size_t const open = open_around(s, i);
  return open != std::string_view::npos && s[open] == '(' && opens_call(s, open);
}

std::size_t line_of(std::string_view s, std::size_t at) {
  return 1 + static_cast<std::size_t>(std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

struct Scan {
  std::vector<std::string> breaks;  // "line N: what"
  std::size_t lambdas = 0;
};

Scan scan(std::string_view source) {
  std::string const code = code_only(source);
  std::string_view const s = code;
  std::vector<Lambda> lambdas;
  for (std::size_t i = s.find('['); i != std::string_view::npos; i = s.find('[', i + 1))
    if (auto l = lambda_at(s, i)) lambdas.push_back(*l);

  std::vector<std::string> found;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool const awaits = is_keyword_at(s, i, "co_await");
    if (!awaits && !is_keyword_at(s, i, "co_return") && !is_keyword_at(s, i, "co_yield")) continue;
    // The innermost lambda around the keyword is a coroutine.
    Lambda* inner = nullptr;
    for (Lambda& l : lambdas)
      if (l.body_open < i && i < l.body_end && (!inner || l.body_open > inner->body_open)) inner = &l;
    if (inner) inner->coroutine = true;
    if (!awaits) continue;
    if (is_call_argument(s, i))
      found.push_back("line " + std::to_string(line_of(s, i)) + ": a co_await written as a function argument");
    std::size_t const end = co_await_end(s, i + 8);
    for (Lambda const& l : lambdas)
      if (l.start > i && l.start < end)
        found.push_back("line " + std::to_string(line_of(s, l.start)) + ": a lambda inside a co_await expression");
  }
  for (Lambda const& l : lambdas)
    if (l.coroutine && l.captures)
      found.push_back("line " + std::to_string(line_of(s, l.start)) + ": a coroutine lambda that captures");
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return {found, lambdas.size()};
}

TEST(CoroutineLambdaRule, TheScannerFlagsWhatBreaksTheRulesAndNothingElse) {
  struct Case {
    char const* why;
    std::string_view code;
    std::size_t breaks;
  };
  constexpr std::array<Case, 21> cases = {{
      {"named closure moved into co_await", "auto w = [&a] { return f(a); };\nco_await run_blocking(std::move(w));", 0},
      {"closure written inside co_await", "co_await run_blocking([&a] { return f(a); });", 1},
      {"closure without captures inside co_await", "x = co_await run_blocking([] { return 1; });", 1},
      {"coroutine lambda that captures", "auto t = [this]() -> awaitable<void> { co_await step(); };", 1},
      {"coroutine lambda that captures, co_return only", "auto t = [&x]() -> awaitable<int> { co_return x; };", 1},
      {"coroutine lambda with parameters only",
       "auto t = [](State& s) -> awaitable<void> { co_await step(s); };\nco_spawn(ex, t(s), detached);", 0},
      {"capturing lambda inside a coroutine, not one itself",
       "awaitable<void> f() { auto w = [&x] { g(x); };\n co_await run_blocking(std::move(w)); }", 0},
      {"nested: plain capturing lambda holding a coroutine lambda without captures",
       "auto outer = [&p] { auto inner = []() -> awaitable<void> { co_await s(); }; p(inner); };", 0},
      {"index, attribute, structured binding and array",
       "[[nodiscard]] int f(); auto& [a, b] = pair; int x = v[i]; co_await g(v[0], m[k]);", 0},
      {"words in comments and literals",
       "// co_await run_blocking([&] {});\nauto s = \"co_await [&] { }\"; char c = '['; auto r = R\"x([&]{ co_return; })x\";", 0},
      {"a co_await ends at its own semicolon",
       "co_await step();\nauto w = [&a] { return a; };\nco_await run_blocking(std::move(w));", 0},
      {"inside a condition",
       "if (!co_await run_blocking([root] { return ok(root); })) co_return;", 1},
      {"specifiers and a trailing return type with brackets",
       "auto t = [p]() mutable noexcept(true) -> decltype(g(p)) { co_return g(p); };", 1},
      {"co_await as a function argument", "v.push_back(co_await f());", 1},
      {"co_await as a later argument, inside an expression", "g(1, !co_await f() && ok);", 1},
      {"co_await as an argument of a template and of a macro",
       "std::get<0>(co_await f());\nEXPECT_TRUE(co_await ready());", 2},
      {"co_await inside the argument of an immediate call", "[](int) {}(co_await f());", 1},
      {"co_await under if, while, a cast and plain brackets",
       "if (co_await f()) {}\nwhile (!co_await g()) {}\nx = static_cast<int>(co_await h());\ny = (co_await k()) + 1;", 0},
      {"named result passed on", "auto r = co_await f();\nv.push_back(std::move(r));", 0},
      {"the coroutine's own executor, which never suspends",
       "asio::steady_timer t(co_await asio::this_coro::executor, 1ms);\nf(co_await this_coro::executor);", 0},
      {"co_await inside a coroutine lambda that is an argument",
       "co_spawn(ex, [](int n) -> awaitable<void> { co_await step(n); }, detached);", 0},
  }};
  for (auto const& [why, code, breaks] : cases) {
    SCOPED_TRACE(why);
    auto const found = scan(code).breaks;
    EXPECT_EQ(found.size(), breaks) << (found.empty() ? "" : found.front());
  }
}

// The tests too: a test's coroutine is compiled by the same compiler.
TEST(CoroutineLambdaRule, EverySourceFileKeepsTheRules) {
  fs::path const checkout = VT_CHECKOUT;
  std::vector<std::string> breaks;
  for (char const* root : {"src", "tests"}) {
    SCOPED_TRACE(root);
    ASSERT_TRUE(fs::is_directory(checkout / root)) << checkout / root;
    std::size_t files = 0, lambdas = 0;
    for (auto const& entry : fs::recursive_directory_iterator(checkout / root)) {
      auto const ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      ++files;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      Scan const found = scan(text.str());
      lambdas += found.lambdas;
      for (std::string const& what : found.breaks)
        breaks.push_back(entry.path().lexically_relative(checkout).generic_string() + " " + what);
    }
    EXPECT_GT(files, 100u);    // the walk really saw the files
    EXPECT_GT(lambdas, 100u);  // and the lambdas in them
  }
  std::string listed;
  for (std::string const& b : breaks) listed += "\n  " + b;
  EXPECT_TRUE(breaks.empty()) << "closures and coroutines (see run_blocking):" << listed;
}

}  // namespace
}  // namespace vt
