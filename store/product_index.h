// The product search's view of the catalogue, held in memory so that a
// search does not decrypt and scan the whole products table every time.
// Every writer of products, this program or any other, leaves the rowids it
// changed in the table product_changes (triggers in the file do it); before
// each search the view reads what was added there since it last looked and
// re-reads just those rows. A gap in that log (trimmed, or another file put
// in place) makes a full reload. Results are always re-read from the
// database and checked, and any doubt makes a full reload, so the answer is
// the database's own.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/rec.h"
#include "store/sqlite.h"

namespace zp {

// A LIKE pattern compiled once for many texts. LIKE ignores the case of
// ASCII letters only, so pattern and texts are compared with ASCII letters
// lower-cased: match_lowered takes a text already lowered that way.
class LikePattern {
 public:
  explicit LikePattern(std::string pattern);
  bool match(std::string_view text) const;
  bool match_lowered(std::string_view text) const;

 private:
  enum Kind { ANY, EQUALS, PREFIX, SUFFIX, CONTAINS } kind_ = ANY;
  std::string pattern_;   // ASCII letters lower-cased
  std::string literal_;   // the pattern without its "%" ends
};

class ProductIndex {
 public:
  // Forget everything: the next search reloads the whole catalogue.
  void invalidate();

  struct Query {
    std::vector<std::string> word_patterns;  // "%w%" each; empty: every product
    std::string barcode_pattern;            // "%query%"
    std::string code;                       // equals
    std::string rank0, rank1;               // "folded%", "% folded%"
    int64_t limit;
  };
  // The rows the search statement would give, in its order.
  std::vector<Rec> search(Conn& c, const Query& q);

 private:
  struct Entry {
    int64_t rowid;
    bool active;
    std::optional<std::string> fold, barcode;  // ASCII letters lower-cased
    std::optional<std::string> code;
    std::string name;
    uint8_t digit_run = 0;  // longest run of digits in fold (255 at most)
  };
  static Entry _entry(const Rec& row);
  static bool _matches(const Entry& e, const Query& q, const std::vector<LikePattern>& words,
                       const LikePattern& bar);
  static int _rank(const Entry& e, const LikePattern& r0, const LikePattern& r1);
  void _load(Conn& c);
  void _refresh(Conn& c);
  // The entries a query whose words hold a long run of digits (a scanned
  // code in no catalogue) can match, from the keys below; false when the
  // query is not of that kind and every entry must be looked at.
  bool _candidates(const Query& q, std::vector<size_t>& out);
  void _build_keys();
  std::vector<Rec> _run(Conn& c, const Query& q, bool& stale);

  std::mutex mu_;
  bool loaded_ = false;
  int64_t seen_ = 0;  // last entry of product_changes taken in
  std::vector<Entry> entries_;
  std::unordered_map<int64_t, size_t> by_rowid_;
  // Keys over entries_, rebuilt after any change to it (views into its texts).
  bool keys_dirty_ = true;
  std::vector<size_t> by_run_, by_bar_len_;  // by digit run / barcode length, longest first
  std::vector<std::pair<std::string_view, size_t>> bar_sorted_, code_sorted_;
  std::atomic<bool> invalid_{false};
};

// The change log the view reads, created with the schema, and its trimming.
extern const char* const PRODUCT_CHANGES_SQL;
void trim_product_changes(Conn& c);

}  // namespace zp
