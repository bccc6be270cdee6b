// A thin PCRE2 wrapper for the readers' patterns: UTF-8 with Unicode classes
// (\d any decimal digit, \w and \b over letters of any alphabet).
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "import/zp_import_errors.h"

namespace zp {

// A pattern that gave up on a text before deciding (its work is bounded).
struct RegexLimitError : ImportReadError {
  using ImportReadError::ImportReadError;
};

class Regex {
 public:
  enum Flags { NONE = 0, DOTALL = 1, MULTILINE = 2, CASELESS = 4 };
  explicit Regex(const std::string& pattern, int flags = NONE);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  struct Match {
    // byte offsets of each group; npos for a group that took no part
    std::vector<std::pair<size_t, size_t>> groups;
    bool matched(size_t g) const { return g < groups.size() && groups[g].first != std::string_view::npos; }
    size_t start(size_t g = 0) const { return groups[g].first; }
    size_t end(size_t g = 0) const { return groups[g].second; }
    std::string str(std::string_view subject, size_t g) const {
      return matched(g) ? std::string(subject.substr(start(g), end(g) - start(g))) : std::string();
    }
  };

  // Leftmost match at or after byte offset `from`. The work is bounded, since
  // patterns run over outside text: a search that would take longer raises
  // RegexLimitError instead of answering "no match".
  bool search(std::string_view subject, Match& m, size_t from = 0) const;
  // Every non-overlapping match, left to right.
  std::vector<Match> find_all(std::string_view subject) const;
  int group_number(const char* name) const;

 private:
  void* code_;
  void* context_;
};

}  // namespace zp
