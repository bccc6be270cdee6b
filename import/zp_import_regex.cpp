// Wraps PCRE2 for the import readers: the constructor compiles a pattern and sets its match
// limits, search runs one match, and find_all repeats search along the text. The code unit width
// must be defined before pcre2.h is included, as it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "import/zp_import_regex.h"

#include <pcre2.h>

#include <new>
#include <stdexcept>

namespace zp {

namespace {
pcre2_code* _code(void* p) { return static_cast<pcre2_code*>(p); }
pcre2_match_context* _context(void* p) { return static_cast<pcre2_match_context*>(p); }

// Backtracking steps and nesting one search may take: far above what the
// readers' patterns need on honest text, far below a catastrophic case.
const uint32_t MATCH_LIMIT = 2000000;
// Reaching either limit ends the match with an error code, which search turns into
// RegexLimitError, so it is not mistaken for "no match".
const uint32_t DEPTH_LIMIT = 20000;
}  // namespace

Regex::Regex(const std::string& pattern, int flags) {
  // Offsets count bytes, but matching goes by whole characters, with Unicode rules for classes
  // such as \d and \w. Broken UTF-8 in the subject does not fail the search; a match just cannot
  // include it.
  uint32_t opts = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & DOTALL) opts |= PCRE2_DOTALL;
  if (flags & MULTILINE) opts |= PCRE2_MULTILINE;
  if (flags & CASELESS) opts |= PCRE2_CASELESS;
  int err = 0;
  PCRE2_SIZE off = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), opts, &err,
                        &off, nullptr);
  if (!code_) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    throw std::logic_error("bad pattern " + pattern + ": " + reinterpret_cast<char*>(buf));
  }
  context_ = pcre2_match_context_create(nullptr);
  if (!context_) {
    // The destructor does not run when a constructor throws, so the compiled pattern must be freed
    // here.
    pcre2_code_free(_code(code_));
    throw std::bad_alloc();
  }
  pcre2_set_match_limit(_context(context_), MATCH_LIMIT);
  pcre2_set_depth_limit(_context(context_), DEPTH_LIMIT);
}

Regex::~Regex() {
  pcre2_match_context_free(_context(context_));
  pcre2_code_free(_code(code_));
}

// The whole subject is passed along with the start offset, not a cut-off tail, so offsets stay
// relative to its beginning and lookbehind still sees the text before `from`.
bool Regex::search(std::string_view subject, Match& m, size_t from) const {
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(_code(code_), nullptr);
  int rc = pcre2_match(_code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                       from, 0, md, _context(context_));
  m.groups.clear();
  if (rc > 0 || rc == 0) {
    uint32_t n = pcre2_get_ovector_count(md);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    // Each group of the pattern gets an entry, and one that took no part gets npos twice, so group
    // numbers remain valid indexes.
    for (uint32_t i = 0; i < n; ++i) {
      if (i < static_cast<uint32_t>(rc) && ov[2 * i] != PCRE2_UNSET)
        m.groups.emplace_back(ov[2 * i], ov[2 * i + 1]);
      else
        m.groups.emplace_back(std::string_view::npos, std::string_view::npos);
    }
  }
  pcre2_match_data_free(md);
  // The match data is already freed by now, so throwing leaks nothing.
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(rc, buf, sizeof buf);
    throw RegexLimitError(std::string("Pattern matching gave up: ") + reinterpret_cast<char*>(buf));
  }
  return rc >= 0;
}

std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  size_t from = 0;
  Match m;
  // An offset equal to the size is allowed, so an empty match at the very end is found; stepping
  // past it then ends the loop.
  while (from <= subject.size() && search(subject, m, from)) {
    size_t end = m.end();
    if (end == m.start()) {
      // an empty match: step over one character
      end = m.start() + 1;
      while (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) ++end;
    }
    out.push_back(m);
    from = end;
  }
  return out;
}

// An unknown name gives a negative PCRE2 error code, not a group number.
int Regex::group_number(const char* name) const {
  return pcre2_substring_number_from_name(_code(code_), reinterpret_cast<PCRE2_SPTR>(name));
}

}  // namespace zp
