// The power-cut frame: records the program's file calls in some folders,
// builds every state a power cut may leave at each point of the record (in
// the spirit of ALICE and CrashMonkey), and writes each state into a folder
// for the test to check.
//
//   powerloss::Recorder rec(data, {data, data + "/backups"});
//   rec.track_database(data + "/zelmoplus.db");  // before the store opens
//   rec.start();
//   ... the program works ...
//   rec.stop();
//   rec.for_each_state([&](const powerloss::CrashState& s, const std::string& out) {
//     // out/zelmoplus.db, out/backups/... as the cut left them
//     EXPECT_...(...) << s.text;
//   });
//
// The record holds the calls of the durable writes (platform/durable.h) in
// the watched folders and the test's marks. A database tracked here is marked
// at each of its commits with its file as committed: the fault layer under
// SQLite places the mark when the rollback journal goes, inside the call that
// commits, so a commit is ordered against the file calls exactly, however
// deep in the program it happens. A state is a cut after some of the record:
// data written since a file's last sync lost whole or in part, and each
// create, rename or remove not yet followed by a sync of its folder undone.
//
// One Recorder at a time (it sets the process's hooks); the calls in the
// watched folders come from one thread at a time. Folders are watched
// without their subfolders; a folder made during the record is empty before.
// A watched folder made during the record in a watched parent (seen made,
// or first seen in use) is an entry of that parent like a file's: it lasts
// only once the parent is synced after it, and a cut that undoes it loses
// the folder and all it holds (the strict model of ALICE and CrashMonkey).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/durable.h"

namespace zp::testing::powerloss {

struct Event {
  enum Kind { create, write, sync, rename, remove, sync_dir, make_dir, mark } kind;
  std::string path;  // relative to the root; a folder for sync_dir and make_dir
  std::string to;    // rename's new name
  uint64_t offset = 0;
  std::shared_ptr<const std::string> bytes;  // write's data; a mark's image of `path`
  std::string label;                         // a mark's text
  std::string text() const;
};

// A cut after `point` events, with what it lost (one choice per open
// question at that point; see Recorder::states).
struct CrashState {
  size_t point = 0;
  std::vector<uint32_t> choice;
  std::vector<std::string> marks;  // the labels of the marks before the cut
  std::string text;                // what the cut did, for failure messages
  bool marked(const std::string& label) const;
};

struct StateOptions {
  size_t max_states = 400;  // in all; sampled past this, the seed fixes which
  size_t per_point = 48;    // at one point of the record
  uint64_t seed = 1;
};

class Recorder {
 public:
  // `root` holds the watched folders (each given by its path).
  Recorder(std::string root, std::vector<std::string> folders);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Marks each commit of the database at `db` (a file of a watched folder)
  // with its image; installs the fault layer under SQLite.
  void track_database(const std::string& db);
  // Takes the folders' contents as the state before, and records from now.
  // `refuse` sees each call first (a disk that lacks a feature): a call it
  // fails, with the error number it gives, is not made and not recorded.
  void start(platform::FsCallHook refuse = {});
  void stop();
  // A mark in the record; with `image`, the file at that path holds from
  // here on what it holds now, as synced (a commit the test placed itself).
  void mark(const std::string& label, const std::string& image = "");

  std::vector<Event> events() const;
  // Every cut at every point of the record, the point before the first event
  // and after the last included; sampled within the bounds of `opt`, the cut
  // that loses everything open at each point always kept.
  std::vector<CrashState> states(const StateOptions& opt = {}) const;
  // The watched folders as `s` leaves them, written under `out` by their
  // paths relative to the root (what was there is replaced).
  void materialize(const CrashState& s, const std::string& out) const;
  // Each state of states(opt) materialized in turn into one scratch folder.
  void for_each_state(const std::function<void(const CrashState&, const std::string& out)>& check,
                      const StateOptions& opt = {}) const;

  struct Model;

 private:
  std::string _rel(const std::string& path) const;
  bool _watched(const std::string& rel_folder) const;
  void _reset();  // under mu_: drops the events, reads the watched files, records
  void _add(Event e);
  void _verify_last();
  void _on_call(const platform::FsCall& c);
  // Under mu_: records the making of the watched folder `folder` (and of
  // its watched parents) before its first use, when the record has not yet.
  void _made_before_use(const std::string& folder);
  void _on_commit(const std::string& db);
  std::shared_ptr<const std::string> _read(const std::string& rel) const;
  // The folders after each event, the start first.
  std::shared_ptr<const std::vector<Model>> _models() const;

  std::string root_;
  std::vector<std::string> folders_;  // relative to the root
  std::string db_;                    // relative; "" when none is tracked
  mutable std::mutex mu_;
  bool recording_ = false;
  std::vector<Event> events_;
  std::optional<size_t> unverified_;  // a create or rename that may have failed
  std::vector<std::string> present_;  // watched folders there at start or made since
  std::thread::id unverified_by_;
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> before_;  // rel path, content
  mutable std::shared_ptr<const std::vector<Model>> models_;
};

}  // namespace zp::testing::powerloss
