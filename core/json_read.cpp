// Reading JSON text into a Rec. The library's own tree builder finds an
// object's keys by a linear scan (quadratic for a wide object) and takes any
// depth, which our writers then recurse through; this builder bounds the
// depth and indexes the keys of wide objects, so no body shape parses worse
// than linearly.
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/pyvalue.h"

namespace zp {

namespace {

using Members = Rec::object_t;  // an ordered map: a vector of (key, value)
using Vec = Members::Container;

// Objects up to this size are searched by a scan; bigger ones get an index.
constexpr size_t SCAN_LIMIT = 32;

// Positions of a wide object's members by key: open addressing over the
// members' indices, each slot keeping the key's hash so growing never reads a
// key again.
class KeyIndex {
 public:
  explicit KeyIndex(const Vec& m) : m_(m) {
    grow(64);
    for (size_t i = 0; i < m.size(); ++i) insert(i);
  }
  // The index of an earlier member with the key of member `i`, else `i` (now indexed).
  size_t insert(size_t i) {
    if ((used_ + 1) * 2 > slots_.size()) grow(slots_.size() * 2);
    const std::string& key = m_[i].first;
    const size_t h = std::hash<std::string_view>()(key);
    for (size_t at = h & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      Slot& sl = slots_[at];
      if (sl.idx == 0) {
        sl = {h, i + 1};
        ++used_;
        return i;
      }
      if (sl.hash == h && m_[sl.idx - 1].first == key) return sl.idx - 1;
    }
  }

 private:
  struct Slot {
    size_t hash = 0, idx = 0;  // idx is the member's index + 1; 0 is a free slot
  };
  void grow(size_t n) {
    std::vector<Slot> old(n);
    old.swap(slots_);
    for (const Slot& sl : old)
      if (sl.idx)
        for (size_t at = sl.hash & (n - 1);; at = (at + 1) & (n - 1))
          if (slots_[at].idx == 0) {
            slots_[at] = sl;
            break;
          }
  }
  const Vec& m_;
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// What a parsed value costs beyond its text, near enough to bound memory:
// every value is a 16-byte node, a container also a heap block of its own,
// an object member a (key, value) pair, and text outside the node its bytes.
constexpr size_t NODE_COST = 16, CONTAINER_COST = 48, MEMBER_COST = 48;

class Builder {
 public:
  Builder(Rec& root, size_t budget) : root_(root), budget_(budget) {}

  bool null() { return put(Rec()); }
  bool boolean(bool v) { return put(Rec(v)); }
  bool number_integer(Rec::number_integer_t v) { return put(Rec(v)); }
  bool number_unsigned(Rec::number_unsigned_t v) { return put(Rec(v)); }
  bool number_float(Rec::number_float_t v, const std::string&) { return put(Rec(v)); }
  bool string(std::string& v) {
    spend(v.size());
    return put(Rec(std::move(v)));
  }
  bool binary(Rec::binary_t& v) {
    spend(v.size());
    return put(Rec::binary(std::move(v)));
  }
  bool start_object(size_t) { return open(Rec::object()); }
  bool start_array(size_t) { return open(Rec::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    spend(MEMBER_COST + k.size());
    Frame& f = stack_.back();
    Vec& m = f.v->get_ref<Members&>();
    if (!f.index && m.size() < SCAN_LIMIT) {
      for (auto& kv : m)
        if (kv.first == k) {
          slot_ = &kv.second;
          return true;
        }
      m.emplace_back(std::move(k), Rec());
      slot_ = &m.back().second;
      return true;
    }
    if (!f.index) f.index = std::make_unique<KeyIndex>(m);
    m.emplace_back(std::move(k), Rec());
    const size_t at = f.index->insert(m.size() - 1);
    if (at != m.size() - 1) m.pop_back();  // a repeated key: the later value replaces the earlier one in place
    slot_ = &m[at].second;
    return true;
  }

  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception&) {
    throw ValueError("Sorğu JSON deyil (bayt " + std::to_string(position) + ")");
  }

 private:
  struct Frame {
    Rec* v;
    std::unique_ptr<KeyIndex> index;
  };

  Rec* place(Rec&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Rec* top = stack_.back().v;
    if (top->is_array()) {
      auto& a = top->get_ref<Rec::array_t&>();
      a.push_back(std::move(v));
      return &a.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(Rec&& v) {
    spend(NODE_COST);
    place(std::move(v));
    return true;
  }
  void spend(size_t n) {
    used_ += n;
    if (used_ > budget_) throw JsonTooLarge("JSON çox böyükdür");
  }
  bool open(Rec&& v) {
    if (stack_.size() >= JSON_MAX_DEPTH)
      throw ValueError("JSON çox dərindir: " + std::to_string(JSON_MAX_DEPTH) + " qatdan artıq iç-içə");
    spend(NODE_COST + CONTAINER_COST);
    stack_.push_back(Frame{place(std::move(v)), nullptr});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Rec& root_;
  const size_t budget_;
  size_t used_ = 0;
  std::vector<Frame> stack_;
  Rec* slot_ = nullptr;  // the member the next value of an object goes to
};

}  // namespace

Rec parse_json(std::string_view text, size_t budget) {
  Rec out;
  Builder b(out, budget);
  Rec::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, true, false);
  return out;
}

}  // namespace zp
