// This computer's identifier: one stable text per computer, shown on the
// service screen and sent by pairing, discovery, the updater and the bonus
// upload. It is a hash of the system's own identifier (the machine id on
// Linux, MachineGuid on Windows), so the raw value never leaves the computer.
#pragma once
#include <string>

namespace zp::platform {

// 16 upper-case hexadecimal digits; the override when one is set.
std::string machine_id();

// Replaces the identifier for the rest of the process (the --machine-id
// option: several tills on one test computer). Empty clears the override.
void set_machine_id(const std::string& id);

// The system's own identifier, untouched; empty when it cannot be read.
std::string system_machine_id();

// The computer's network name; empty when it cannot be read. A disk cloned
// to a second computer shares the identifier above, seldom this name.
std::string computer_name();

// The identifier as it goes into file names in folders other tills share:
// its letters and digits as they are, every other byte "_" and two hex
// digits, so distinct identifiers give distinct marks; one whose mark
// would pass 40 characters (given by hand) is "__" and a hash of it.
std::string machine_mark();

// The folder of this computer's own files outside any data folder (the
// identifier made below, the fiscal journals' counts of sends): the user's
// configuration folder's "zelmoplus"; empty when the system names none.
std::string machine_dir();

// Where the system names no identifier: one made at random once and kept in
// `file`, the same for every later call and process; when it cannot be
// kept, a random one for this process alone (never one text shared by such
// computers).
std::string _own_machine_id(const std::string& file);

}  // namespace zp::platform
