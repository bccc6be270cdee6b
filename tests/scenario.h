// Runs a scenario file of API calls and their exact replies against the
// real server, with database set-up and `sqlcipher` reads in between.
//   # comment                       blank lines and comments are skipped
//   login A 1111                    logs in by PIN; A names the token
//   sql <statement>                 runs on the database file directly
//   call A adm_doc {"id": 1}        one API call with token A, then
//   => {"ok": true, ...}            its exact reply envelope on the next line;
//                                   "@id" in a call's body stands for the
//                                   `id` of the latest reply that had one
//   db <query>                      the `sqlcipher` tool's output, then
//   | row|by|row                    one expected line each
// Local times in replies and tool output read as "@t", receipt ids (32 hex
// digits in quotes) as "@id", money operations' refs as "@ref".
#pragma once
#include <fstream>
#include <map>
#include <sstream>

#include "core/text.h"
#include "tests/app/test_ops_fixture.h"

namespace zp::testing {

// Every local time YYYY-MM-DDTHH:MM:SS (or with a blank for the T) becomes "@t".
inline std::string mask_times(const std::string& s) {
  auto d = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  static const char* form = "dddd-dd-ddxdd:dd:dd";
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool hit = i + 19 <= s.size();
    for (size_t k = 0; hit && k < 19; ++k) {
      const char f = form[k];
      hit = f == 'd' ? d(i + k) : f == 'x' ? (s[i + k] == 'T' || s[i + k] == ' ') : s[i + k] == f;
    }
    if (hit) {
      out += "@t";
      i += 19;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// A money operation's "ref" (12 lower-case hex digits) becomes "@ref".
inline std::string mask_refs(const std::string& s) {
  static const std::string key = "\"ref\": \"";
  std::string out;
  size_t i = 0;
  for (size_t k; (k = s.find(key, i)) != std::string::npos;) {
    size_t e = k + key.size();
    while (e < s.size() && e - k - key.size() < 13 && ((s[e] >= '0' && s[e] <= '9') || (s[e] >= 'a' && s[e] <= 'f'))) ++e;
    const bool hit = e == k + key.size() + 12 && e < s.size() && s[e] == '"';
    out += s.substr(i, k - i) + key + (hit ? "@ref" : "");
    i = hit ? e : k + key.size();
  }
  return out + s.substr(i);
}

// Every quoted run of 32 lower-case hex digits becomes "@id".
inline std::string mask_ids(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t k = i + 1;
    while (k < s.size() && k - i <= 32 && ((s[k] >= '0' && s[k] <= '9') || (s[k] >= 'a' && s[k] <= 'f'))) ++k;
    if (s[i] == '"' && k == i + 33 && k < s.size() && s[k] == '"') {
      out += "\"@id\"";
      i = k + 1;
    } else {
      out += s[i++];
    }
  }
  return out;
}

class ScenarioTest : public OpsTest {
 protected:
  void run_scenario(const std::string& file) {
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    std::map<std::string, std::string> tokens;
    std::string last_id;
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (l.empty() || l[0] == '#') continue;
      SCOPED_TRACE(file + ":" + std::to_string(i + 1) + ": " + l);
      std::istringstream ws(l);
      std::string verb, a, b;
      ws >> verb;
      if (verb == "login") {
        ws >> a >> b;
        tokens[a] = login(b);
      } else if (verb == "sql") {
        Conn c = store.db();
        c.exec_script(l.substr(4));
      } else if (verb == "call") {
        ws >> a >> b;
        std::string body;
        std::getline(ws, body);
        for (size_t k; (k = body.find("@id")) != std::string::npos;) body.replace(k, 3, last_id);
        const Rec got = call(tokens[a], b, strip(body).empty() ? Rec::object() : parse_json(body));
        const Rec id = got.value("data", Rec()).is_object() ? got["data"].value("id", Rec()) : Rec();
        if (id.is_string()) last_id = id.get<std::string>();
        ASSERT_LT(i + 1, lines.size());
        const std::string& want = lines[++i];
        ASSERT_EQ(want.rfind("=> ", 0), 0u) << "a call needs its reply on the next line";
        EXPECT_EQ(mask_refs(mask_ids(mask_times(to_json(got)))), want.substr(3));
      } else if (verb == "db") {
        std::string want;
        while (i + 1 < lines.size() && lines[i + 1].rfind("| ", 0) == 0) want += lines[++i].substr(2) + "\n";
        EXPECT_EQ(mask_times(sqlcipher(l.substr(3))), want);
      } else {
        FAIL() << "unknown step";
      }
    }
  }
};

}  // namespace zp::testing
