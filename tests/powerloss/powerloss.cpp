/*
 * Records the file calls made in watched folders and works out which files a power cut could leave
 * after each of them. The call hook and the commit hook append events under mu_; replaying those
 * events over the files found at start() gives one Model per cut point. Each Model lists what a
 * cut there leaves undecided, and a CrashState is one set of answers to that list. states() picks
 * such sets, materialize() writes the files of one of them to a folder, and for_each_state() runs
 * a check on each in turn.
 */
#include "tests/powerloss/powerloss.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/files.h"
#include "tests/iofault/fault_vfs.h"

namespace fs = std::filesystem;

namespace zp::testing::powerloss {

using Blob = std::shared_ptr<const std::string>;

namespace {

// Paths are relative to the root, and the root itself is the empty string: folder_of("a.db") is
// "", and join("", "a.db") gives "a.db" back without a leading slash.
std::string folder_of(const std::string& rel) { return fs::path(rel).parent_path().string(); }
std::string name_of(const std::string& rel) { return fs::path(rel).filename().string(); }
std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

Blob empty_blob() {
  static const Blob e = std::make_shared<const std::string>();
  return e;
}

}  // namespace

// The folders as the calls so far left them: for each file its synced data
// and the writes since, for each folder its synced names and the changes
// since. Files are kept by identity, so a rename carries the data along.
struct Recorder::Model {
  // One write not yet synced; writes are kept in call order, since a later one may cover an
  // earlier one.
  struct Write {
    uint64_t off;
    Blob bytes;
  };
  struct Inode {
    Blob synced;
    std::vector<Write> pending;
    std::string dir;  // a folder's entry: the folder
  };
  struct DirOp {
    Event::Kind kind;  // create, rename (in its folder), remove
    std::string name, to;
    size_t inode;
  };
  // synced is what the disk surely holds, now is what the running program sees, and ops leads from
  // the first to the second in order.
  struct Dir {
    std::map<std::string, size_t> synced, now;
    std::vector<DirOp> ops;
  };
  std::vector<Inode> inodes;
  std::map<std::string, Dir> dirs;
  std::set<std::string> made;  // folders made during the record

  // Inodes are only ever appended, so an index stays good for the life of the model and of its
  // copies, even after the file is removed.
  size_t add_inode(Blob synced, std::string dir = {}) {
    inodes.push_back({std::move(synced), {}, std::move(dir)});
    return inodes.size() - 1;
  }
  // Looks in the current names, not the synced ones. The pointer leads into the map and dies when
  // that name is erased.
  const size_t* named(const std::string& rel) const {
    auto d = dirs.find(folder_of(rel));
    if (d == dirs.end()) return nullptr;
    auto it = d->second.now.find(name_of(rel));
    return it == d->second.now.end() ? nullptr : &it->second;
  }

  void apply(const Event& e) {
    // A folder sync carries the folder itself as its path; the other events carry an entry inside
    // the folder.
    const std::string folder = e.kind == Event::sync_dir ? e.path : folder_of(e.path);
    Dir& d = dirs[folder];
    const std::string name = name_of(e.path);
    const size_t* id = named(e.path);
    switch (e.kind) {
      case Event::create: {
        const size_t n = add_inode(empty_blob());
        d.now[name] = n;
        d.ops.push_back({Event::create, name, "", n});
        break;
      }
      case Event::write:
        if (id) inodes[*id].pending.push_back({e.offset, e.bytes});
        break;
      case Event::sync:
        if (id) {
          Inode& f = inodes[*id];
          // Twice the number of writes keeps all of them whole. The result is a new blob because
          // the models of earlier points still share the old one.
          f.synced = std::make_shared<const std::string>(content(f, f.pending.size() * 2));
          f.pending.clear();
        }
        break;
      case Event::rename: {
        if (!id) break;
        // Copied out first, since id points into the map node the next line erases.
        const size_t n = *id;
        d.now.erase(name);
        Dir& t = dirs[folder_of(e.to)];
        t.now[name_of(e.to)] = n;
        // Within one folder a rename is a single change, kept or undone as a whole. Across two
        // folders it is two changes that are kept or lost apart, so a cut may leave the file under
        // both names or under neither.
        if (&t == &d) {
          d.ops.push_back({Event::rename, name, name_of(e.to), n});
        } else {
          d.ops.push_back({Event::remove, name, "", n});
          t.ops.push_back({Event::create, name_of(e.to), "", n});
        }
        break;
      }
      case Event::remove:
        if (!id) break;
        // The change is noted before the name is erased, while id can still be read.
        d.ops.push_back({Event::remove, name, "", *id});
        d.now.erase(name);
        break;
      case Event::sync_dir:
        // Only the names become durable here; unsynced writes to the files behind them stay open
        // until each file's own sync.
        d.synced = d.now;
        d.ops.clear();
        break;
      // The new folder is an entry in its parent like a file, and starts with no names of its own.
      // Listing it in made lets files() drop all it holds when the cut loses that entry.
      case Event::make_dir: {
        const size_t n = add_inode(empty_blob(), e.path);
        d.now[name] = n;
        d.ops.push_back({Event::create, name, "", n});
        dirs[e.path] = Dir{};
        made.insert(e.path);
        break;
      }
      case Event::mark:
        // A mark without an image is a label only and leaves the files as they were.
        if (!e.bytes) break;
        if (id) {
          // The image replaces the file's data as synced, with no write left pending; a change to
          // its name that is still open stays open.
          inodes[*id] = {e.bytes, {}, {}};
        } else {
          const size_t n = add_inode(e.bytes);
          d.now[name] = d.synced[name] = n;
        }
        break;
    }
  }

  // The file's data with `keep` halves of its pending writes: each whole
  // write counts two, an odd count ends on the first half of a write.
  static std::string content(const Inode& f, size_t keep) {
    // Two pending writes of 4 bytes with keep 3: the first goes in whole and leaves 1, the second
    // puts in its first 2 bytes and leaves 0.
    std::string data = *f.synced;
    for (size_t i = 0; i < f.pending.size() && keep > 0; ++i) {
      const Write& w = f.pending[i];
      const size_t n = keep >= 2 ? w.bytes->size() : w.bytes->size() / 2;
      keep -= std::min<size_t>(keep, 2);
      // A write past the end leaves a gap that reads as zeros, also when the earlier write that
      // would have filled it was lost.
      if (data.size() < w.off) data.resize(w.off, '\0');
      const size_t end = static_cast<size_t>(w.off) + n;
      if (data.size() < end) data.resize(end, '\0');
      data.replace(static_cast<size_t>(w.off), n, *w.bytes, 0, n);
    }
    return data;
  }

  // The open questions of a cut here: each folder change kept or undone
  // (2), then for each file with writes since its sync how much of them
  // stays (2W + 1). Only files a name may reach count.
  struct Question {
    std::string folder;
    size_t op = 0;  // for a folder change
    size_t inode = SIZE_MAX;
    uint32_t size;
  };
  // A choice is matched to these questions by position alone, so their order must be the same at
  // each call. The sorted maps and the sorted set of ids see to that.
  std::vector<Question> questions() const {
    std::vector<Question> q;
    std::set<size_t> reachable;
    for (const auto& [folder, d] : dirs) {
      for (size_t i = 0; i < d.ops.size(); ++i) {
        q.push_back({folder, i, SIZE_MAX, 2});
        // A file counts even if its create may be undone or it was removed since, because some set
        // of answers can still leave it a name.
        reachable.insert(d.ops[i].inode);
      }
      for (const auto& [n, id] : d.synced) reachable.insert(id);
    }
    for (size_t id : reachable)
      if (!inodes[id].pending.empty())
        q.push_back({"", 0, id, static_cast<uint32_t>(inodes[id].pending.size() * 2 + 1)});
    return q;
  }

  // Path -> content of every file the cut leaves, and what it lost.
  // Folders made during the record that the cut loses go to `gone`.
  std::map<std::string, std::string> files(const std::vector<uint32_t>& choice, std::string* lost,
                                           std::set<std::string>* gone = nullptr) const {
    // Starts from the synced names and replays the open changes in order, skipping those answered
    // 0.
    const std::vector<Question> q = questions();
    std::map<std::string, std::map<std::string, size_t>> names;
    std::map<size_t, uint32_t> keep;
    std::map<size_t, std::string> called;  // a name of each file, for the account
    for (const auto& [folder, d] : dirs) {
      names[folder] = d.synced;
      for (const auto& [n, id] : d.synced) called[id] = join(folder, n);
      for (const DirOp& op : d.ops) called[op.inode] = join(folder, op.kind == Event::rename ? op.to : op.name);
    }
    std::string account;
    for (size_t i = 0; i < q.size(); ++i) {
      // An answer missing from the choice stands for the last one, which keeps everything.
      const uint32_t c = i < choice.size() ? choice[i] : q[i].size - 1;
      if (q[i].inode != SIZE_MAX) {
        keep[q[i].inode] = c;
        // Two pending writes make a question of size 5, so an answer of 3 reads "kept 3 of 4
        // half-writes" and only 4 goes unmentioned.
        if (c + 1 < q[i].size)
          account += "; kept " + std::to_string(c) + " of " + std::to_string(q[i].size - 1) +
                     " half-writes of " + called[q[i].inode];
        continue;
      }
      const DirOp& op = dirs.at(q[i].folder).ops[q[i].op];
      if (c == 0) {
        const char* what = op.kind == Event::create   ? (inodes[op.inode].dir.empty() ? "create " : "mkdir ")
                           : op.kind == Event::rename ? "rename "
                                                      : "remove ";
        account += "; undone " + std::string(what) + join(q[i].folder, op.name) + (op.to.empty() ? "" : " -> " + op.to);
        continue;
      }
      auto& n = names[q[i].folder];
      if (op.kind == Event::create) n[op.name] = op.inode;
      if (op.kind == Event::rename || op.kind == Event::remove) {
        auto it = n.find(op.name);
        // The name may stand for another file by now. If the removal of an old x and the creation
        // of a new x are both undone, a kept removal of the new x must leave the old one there.
        if (it != n.end() && it->second == op.inode) n.erase(it);
      }
      // The file takes its new name even where its create was undone, as the changes are answered
      // independently.
      if (op.kind == Event::rename) n[op.to] = op.inode;
    }
    if (lost) *lost = account;
    // A folder made during the record is there only through its entry.
    std::map<std::string, bool> there;
    // A folder that stood before the record is there in any case. One made since needs its own
    // entry in the parent, and the parent must be there too, so losing an outer folder loses all
    // inside it.
    std::function<bool(const std::string&)> is_there = [&](const std::string& folder) {
      if (!made.count(folder)) return true;
      auto t = there.find(folder);
      if (t != there.end()) return t->second;
      const auto& parent = names[folder_of(folder)];
      auto it = parent.find(name_of(folder));
      // The entry must still stand for this folder, not for a file that took its name.
      const bool ok = is_there(folder_of(folder)) && it != parent.end() && inodes[it->second].dir == folder;
      there[folder] = ok;
      return ok;
    };
    if (gone)
      for (const std::string& f : made)
        if (!is_there(f)) gone->insert(f);
    std::map<std::string, std::string> out;
    for (const auto& [folder, n] : names)
      for (const auto& [name, id] : n) {
        // Folder entries are no files, and files in a lost folder are lost with it, even if they
        // were synced.
        if (!inodes[id].dir.empty() || !is_there(folder)) continue;
        auto k = keep.find(id);
        const Inode& f = inodes[id];
        // A file without a question has no pending writes, so its synced data is the whole answer.
        out[join(folder, name)] = content(f, k == keep.end() ? f.pending.size() * 2 : k->second);
      }
    return out;
  }
};

std::string Event::text() const {
  switch (kind) {
    case create: return "create " + path;
    case write: return "write " + path + " @" + std::to_string(offset) + " +" + std::to_string(bytes ? bytes->size() : 0);
    case sync: return "sync " + path;
    case rename: return "rename " + path + " -> " + to;
    case remove: return "remove " + path;
    case sync_dir: return "sync folder " + (path.empty() ? std::string(".") : path);
    case make_dir: return "mkdir " + path;
    case mark: return "mark " + label + (bytes ? " (" + path + ")" : "");
  }
  return "";
}

// True when a mark with this label was recorded before the cut, so a check can ask what the
// program had already finished by then.
bool CrashState::marked(const std::string& label) const {
  return std::find(marks.begin(), marks.end(), label) != marks.end();
}

// The root is made canonical because _rel() compares paths as text; a symbolic link on the way
// would otherwise make a watched file look like one outside. The folders are kept in the same
// relative form as the events.
Recorder::Recorder(std::string root, std::vector<std::string> folders)
    : root_(fs::weakly_canonical(fs::absolute(root)).string()) {
  for (const std::string& f : folders) folders_.push_back(_rel(f));
}

// The hooks hold a pointer to this object and must be gone before it is.
Recorder::~Recorder() { stop(); }

std::string Recorder::_rel(const std::string& path) const {
  // weakly_canonical also takes a path that does not exist yet, as with a file whose create is
  // just being recorded.
  const fs::path rel = fs::weakly_canonical(fs::absolute(path)).lexically_relative(root_);
  const std::string s = rel.generic_string();
  if (s.empty() || s.rfind("..", 0) == 0) return "/";  // outside the root: never watched
  return s == "." ? "" : s;
}

bool Recorder::_watched(const std::string& folder) const {
  return std::find(folders_.begin(), folders_.end(), folder) != folders_.end();
}

std::shared_ptr<const std::string> Recorder::_read(const std::string& rel) const {
  auto bytes = platform::read_file(join(root_, rel));
  return bytes ? std::make_shared<const std::string>(std::move(*bytes)) : nullptr;
}

// Has to come before start(), which sets the commit hook only when a database is known.
void Recorder::track_database(const std::string& db) {
  db_ = _rel(db);
  if (!_watched(folder_of(db_))) throw std::invalid_argument("the database's folder is not watched: " + db);
  fault_vfs::install();
}

void Recorder::start(platform::FsCallHook refuse) {
  {
    std::lock_guard lk(mu_);
    _reset();
  }
  // The hooks take mu_ under the layers' own locks: set them without it.
  platform::set_fs_call_hook([this, refuse = std::move(refuse)](const platform::FsCall& c) {
    // A call refused here fails with that error and is not recorded, as it changes nothing on the
    // disk.
    if (refuse)
      if (int err = refuse(c)) return err;
    _on_call(c);
    return 0;
  });
  if (!db_.empty()) fault_vfs::on_commit([this](const std::string& db) { _on_commit(db); });
}

// Takes the files now in the watched folders as the durable start of the record. Only regular
// files directly in a watched folder are read; a subfolder's files count only if it is watched
// itself. The caller holds mu_.
void Recorder::_reset() {
  events_.clear();
  unverified_.reset();
  models_.reset();
  before_.clear();
  present_.clear();
  for (const std::string& f : folders_) {
    std::error_code ec;
    if (fs::is_directory(join(root_, f), ec)) present_.push_back(f);
    for (fs::directory_iterator it(join(root_, f), ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) {
        const std::string rel = join(f, it->path().filename().string());
        if (Blob b = _read(rel)) before_.emplace_back(rel, std::move(b));
      }
  }
  recording_ = true;
}

void Recorder::stop() {
  // Unhooked before mu_ is taken, for the same lock order as in start().
  if (!db_.empty()) fault_vfs::on_commit(nullptr);
  platform::set_fs_call_hook(nullptr);
  std::lock_guard lk(mu_);
  _verify_last();
  recording_ = false;
}

// A create or rename is recorded before it is made; by the next event of
// its thread (or the end) one that failed, a name taken or a full disk, has
// left no trace on the disk and is dropped. A commit of another thread may
// come in between.
void Recorder::_verify_last() {
  if (!unverified_) return;
  const size_t at = *unverified_;
  unverified_.reset();
  const Event& e = events_[at];
  std::error_code ec;
  // A create that worked leaves its path there, while a rename that worked takes the old path
  // away, so a source still standing means the rename failed.
  const bool there = fs::exists(join(root_, e.path), ec);
  if (((e.kind == Event::create || e.kind == Event::make_dir) && !there) || (e.kind == Event::rename && there))
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(at));
}

void Recorder::_add(Event e) {
  // The hook runs before the call itself, so a commit mark from another thread may arrive when the
  // file is not made yet. Checking then would drop a create that is about to succeed.
  const bool call = e.kind != Event::mark;
  if (unverified_ && (call || unverified_by_ == std::this_thread::get_id())) _verify_last();
  if (e.kind == Event::create || e.kind == Event::make_dir || e.kind == Event::rename) {
    unverified_ = events_.size();
    unverified_by_ = std::this_thread::get_id();
  }
  events_.push_back(std::move(e));
  // The cached models end before this event and are built anew when next asked for.
  models_.reset();
}

void Recorder::_on_call(const platform::FsCall& c) {
  std::lock_guard lk(mu_);
  if (!recording_ || c.kind == platform::FsCall::lock) return;  // a lock changes no file
  // The cast relies on both enums numbering their kinds alike; the assert below ties them together
  // at make_dir.
  Event e{static_cast<Event::Kind>(c.kind), _rel(c.path), "", 0, nullptr, ""};
  static_assert(Event::make_dir == static_cast<Event::Kind>(platform::FsCall::make_dir));
  if (!_watched(c.kind == platform::FsCall::sync_dir ? e.path : folder_of(e.path))) return;
  if (c.kind == platform::FsCall::rename) e.to = _rel(c.to);
  if (c.kind == platform::FsCall::make_dir) {
    // Recording a folder that is already there would reset it to an empty one in the model and
    // lose its names.
    if (std::find(present_.begin(), present_.end(), e.path) != present_.end()) return;
    _made_before_use(folder_of(e.path));
    present_.push_back(e.path);
  } else {
    _made_before_use(c.kind == platform::FsCall::sync_dir ? e.path : folder_of(e.path));
    if (c.kind == platform::FsCall::rename) _made_before_use(folder_of(e.to));
  }
  if (c.kind == platform::FsCall::write) {
    e.offset = c.offset;
    // The event outlives the call, so it takes its own copy of the bytes.
    e.bytes = std::make_shared<const std::string>(c.bytes);
  }
  _add(std::move(e));
}

// Records the making of a watched folder that came into being without a recorded call, just before
// its first use. Parents come first: with the root, a and a/b watched, a first write in a/b adds
// "mkdir a" and then "mkdir a/b". Noting the folder as present keeps it from being added twice.
void Recorder::_made_before_use(const std::string& folder) {
  if (!_watched(folder) || std::find(present_.begin(), present_.end(), folder) != present_.end()) return;
  present_.push_back(folder);
  if (folder.empty() || !_watched(folder_of(folder))) return;  // an entry nobody watches stays
  _made_before_use(folder_of(folder));
  _add({Event::make_dir, folder, "", 0, nullptr, ""});
}

void Recorder::_on_commit(const std::string& db) {
  if (_rel(db) != db_) return;
  std::lock_guard lk(mu_);
  // The database enters the record as a whole image, which the model takes as synced, so a cut
  // after this mark does not tear the commit.
  if (recording_) _add({Event::mark, db_, "", 0, _read(db_), "commit"});
}

// With an image, the file is read now and counts as durable from here on; without one, only the
// label is recorded.
void Recorder::mark(const std::string& label, const std::string& image) {
  const std::string rel = image.empty() ? "" : _rel(image);
  if (!rel.empty() && !_watched(folder_of(rel))) throw std::invalid_argument("not in a watched folder: " + image);
  std::lock_guard lk(mu_);
  _add({Event::mark, rel, "", 0, rel.empty() ? nullptr : _read(rel), label});
}

std::vector<Event> Recorder::events() const {
  std::lock_guard lk(mu_);
  return events_;
}

// Entry p is the state after the first p events, so there is one more model than events and entry
// 0 is the start. Callers keep the shared pointer, so a later event that drops the cache does not
// free what they read.
std::shared_ptr<const std::vector<Recorder::Model>> Recorder::_models() const {
  std::lock_guard lk(mu_);
  if (models_) return models_;
  Model m;
  // Gives each watched folder an entry, even one that is empty at the start.
  for (const std::string& f : folders_) m.dirs[f];
  for (const auto& [rel, bytes] : before_) {
    const size_t id = m.add_inode(bytes);
    m.dirs[folder_of(rel)].synced[name_of(rel)] = id;
    m.dirs[folder_of(rel)].now[name_of(rel)] = id;
  }
  auto out = std::make_shared<std::vector<Model>>(1, m);
  for (const Event& e : events_) {
    m.apply(e);
    out->push_back(m);
  }
  models_ = out;
  return out;
}

std::vector<CrashState> Recorder::states(const StateOptions& opt) const {
  const auto held = _models();
  const std::vector<Model>& models = *held;
  const std::vector<Event> ev = events();
  // Sampling depends only on the seed and the record, so a failing state can be had again with the
  // same options.
  std::mt19937_64 rng(opt.seed);
  std::vector<std::vector<CrashState>> at(models.size());
  std::vector<std::string> marks;
  for (size_t p = 0; p < models.size(); ++p) {
    // The event at p - 1 is the last one before cut p, so its mark already counts there.
    if (p > 0 && ev[p - 1].kind == Event::mark) marks.push_back(ev[p - 1].label);
    std::vector<uint32_t> sizes;
    for (const auto& q : models[p].questions()) sizes.push_back(q.size);
    // A double, because the product outgrows an integer soon: 70 open folder changes alone make 2
    // to the power of 70 states.
    double total = 1;
    for (uint32_t s : sizes) total *= s;
    std::set<std::vector<uint32_t>> picked;
    if (total <= static_cast<double>(opt.per_point)) {
      std::vector<uint32_t> c(sizes.size(), 0);
      for (size_t n = 0; n < static_cast<size_t>(total); ++n) {
        picked.insert(c);
        // Counts up like an odometer with the first digit fastest: sizes 2 and 3 give 00, 10, 01,
        // 11, 02, 12.
        for (size_t i = 0; i < c.size() && ++c[i] == sizes[i]; ++i) c[i] = 0;
      }
    } else {
      std::vector<uint32_t> all(sizes.size());
      for (size_t i = 0; i < sizes.size(); ++i) all[i] = sizes[i] - 1;
      // The two extremes, everything lost and everything kept, go in before the random choices.
      picked.insert(std::vector<uint32_t>(sizes.size(), 0));
      picked.insert(all);
      // Random choices repeat and the set drops repeats, so the number of tries is capped rather
      // than waiting for a full set.
      for (size_t tries = 0; picked.size() < opt.per_point && tries < opt.per_point * 20; ++tries) {
        std::vector<uint32_t> c(sizes.size());
        for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint32_t>(rng() % sizes[i]);
        picked.insert(c);
      }
    }
    // In order, so the cut that loses everything open comes first.
    for (const auto& c : picked) {
      CrashState s{p, c, marks, ""};
      std::string lost;
      models[p].files(c, &lost);
      s.text = "cut after " + std::to_string(p) + " of " + std::to_string(ev.size()) + " events" +
               (p ? " (last: " + ev[p - 1].text() + ")" : std::string()) + lost;
      at[p].push_back(std::move(s));
    }
  }
  std::vector<CrashState> out;
  size_t total = 0;
  for (const auto& v : at) total += v.size();
  if (total <= opt.max_states) {
    for (auto& v : at)
      for (auto& s : v) out.push_back(std::move(s));
    return out;
  }
  std::vector<std::pair<size_t, size_t>> rest;
  std::vector<std::pair<size_t, size_t>> chosen;
  // The first state of each point has priority over the others. With 300 points and room for 500,
  // all 300 first states stay and 200 others are drawn; with room for 200, a random 200 of the
  // first states are all there is.
  for (size_t p = 0; p < at.size(); ++p)
    for (size_t i = 0; i < at[p].size(); ++i) (i == 0 ? chosen : rest).push_back({p, i});
  std::shuffle(chosen.begin(), chosen.end(), rng);
  if (chosen.size() > opt.max_states) chosen.resize(opt.max_states);
  std::shuffle(rest.begin(), rest.end(), rng);
  for (size_t i = 0; chosen.size() < opt.max_states && i < rest.size(); ++i) chosen.push_back(rest[i]);
  // Back to the order of the record; the pairs are distinct, so no state is moved from twice.
  std::sort(chosen.begin(), chosen.end());
  for (const auto& [p, i] : chosen) out.push_back(std::move(at[p][i]));
  return out;
}

// The state must come from this recorder's present record, since its point and answers are only
// positions in it.
void Recorder::materialize(const CrashState& s, const std::string& out) const {
  const auto held = _models();
  const std::vector<Model>& models = *held;
  if (s.point >= models.size()) throw std::out_of_range("no such point in the record");
  std::error_code ec;
  for (const std::string& f : folders_) {
    const fs::path dir = fs::path(out) / f;
    fs::create_directories(dir);
    // The same folder may hold the files of the state before, and one left behind would look like
    // a file that survived the cut.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) fs::remove(it->path());
  }
  std::set<std::string> gone;
  for (const auto& [rel, data] : models[s.point].files(s.choice, nullptr, &gone)) {
    std::ofstream f(fs::path(out) / rel, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) throw std::runtime_error("cannot write the state's " + rel);
  }
  // Folders the cut lost were created above with the rest and go only now.
  for (const std::string& f : gone) fs::remove_all(fs::path(out) / f);
}

void Recorder::for_each_state(const std::function<void(const CrashState&, const std::string&)>& check,
                              const StateOptions& opt) const {
  const fs::path out = fs::temp_directory_path() / ("zp-powerloss-" + std::to_string(std::random_device{}()));
  // Removes the folder also when a check throws; the error code form keeps the destructor itself
  // from throwing.
  struct Gone {
    fs::path p;
    ~Gone() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } gone{out};
  // All states share one folder, so a check must be done with its files when it returns.
  for (const CrashState& s : states(opt)) {
    materialize(s, out.string());
    check(s, out.string());
  }
}

}  // namespace zp::testing::powerloss
