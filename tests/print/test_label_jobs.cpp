// Label printer jobs: TSPL and ZPL byte for byte from a case file, quoting
// of hostile texts, copies and sizes that cannot print, and the job entry.
#include <gtest/gtest.h>

#include <fstream>

#include "core/pyvalue.h"
#include "core/text.h"
#include "print/labels_jobs.h"
#include "print/labels_layout.h"

namespace zp::testing {
namespace {

std::vector<Rec> list(const Rec& a) { return std::vector<Rec>(a.begin(), a.end()); }

// A separator at the very end adds no empty last line. TSPL ends each line with CRLF and ZPL only
// puts LF between lines, so both give their true number of lines; empty lines in the middle are
// kept.
std::vector<std::string> lines_of(const std::string& job, const std::string& sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t e; (e = job.find(sep, at)) != std::string::npos; at = e + sep.size()) out.push_back(job.substr(at, e - at));
  if (at < job.size()) out.push_back(job.substr(at));
  return out;
}

TEST(LabelJobs, CaseFile) {
  std::ifstream f(std::string(ZP_FIXTURES) + "/print/label_jobs.json");
  const Rec file = parse_json(std::string(std::istreambuf_iterator<char>(f), {}));
  // Without this an empty case list would pass with nothing checked.
  ASSERT_GE(file["cases"].size(), 10u);
  for (const Rec& c : file["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string call = c["call"];
    const std::vector<Rec> items = list(c["items"]);
    std::string job;
    if (call == "preview") job = preview(items, c["cfg"]);
    else if (call == "tspl") job = build_tspl(items, c["w"], c["h"], c["gap"], 203, c.value("kind", "barcode"));
    else job = build_zpl(items, c["w"], c["h"], c["gap"], 203, c.value("kind", "barcode"));
    std::string want;
    // The line ends follow from the job built: LF between ZPL lines with none at the end, CRLF
    // after every TSPL line. An empty ZPL job takes the other branch, and with no expected lines
    // it still compares equal.
    const bool zpl = starts_with(job, "^XA");
    for (const Rec& l : c["lines"]) {
      if (zpl && !want.empty()) want += "\n";
      want += l.get<std::string>();
      if (!zpl) want += "\r\n";
    }
    EXPECT_EQ(job, want);
    // size() counts UTF-8 bytes, so letters such as ə count twice in this figure.
    if (c.contains("bytes")) {
      EXPECT_EQ(job.size(), c["bytes"].get<size_t>());
    }
  }
}

TEST(LabelJobs, HostileTextsStayInsideTheirField) {
  struct Case {
    std::string name, tspl, zpl;
  };
  // Control characters become one blank each, so CR LF gives two. TSPL only has to escape the
  // quote, as \["]. ZPL has to escape ^ and ~, which start commands: ^FH switches on hex codes and
  // ^ becomes _5E. From then on the underscore is the escape sign and must itself become _5F,
  // while a field without ^FH keeps it as it is.
  const Case cases[] = {
      {"a\"b", "\"a\\[\"]b\"", "^FDa\"b^FS"},
      {"a\r\nb", "\"a  b\"", "^FDa  b^FS"},
      {"a\x1b!Rb\x7f", "\"a !Rb \"", "^FDa !Rb ^FS"},
      {"a^XZb_c", "\"a^XZb_c\"", "^FH^FDa_5EXZb_5Fc^FS"},
      {"~JA_", "\"~JA_\"", "^FH^FD_7EJA_5F^FS"},
      {"a_b", "\"a_b\"", "^FDa_b^FS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(py_repr(c.name));
    const Rec it = {{"name", c.name}, {"price", "1"}};
    const auto t = lines_of(build_tspl({it}), "\r\n");
    ASSERT_EQ(t.size(), 10u);  // header, CLS, name, price, PRINT: nothing broke a line
    EXPECT_EQ(t[7], "TEXT 10,8,\"2\",0,1,1," + c.tspl);
    const auto z = lines_of(build_zpl({it}), "\n");
    ASSERT_EQ(z.size(), 8u);
    // Four lines stand before the first ZPL field, and two, the copies and the end, after the
    // last.
    EXPECT_EQ(z[4], "^FO10,8^A0N,22,22" + c.zpl);
  }
  // Codes of the tags' own barcodes are quoted the same way.
  const Rec tag = {{"name", "N"}, {"price", "1"}, {"barcode", "1\"2\x1b^3"}};
  // One code tries all three rules: the quote is escaped for TSPL only, ESC is a blank in both,
  // and ^ turns into a hex code for ZPL only.
  EXPECT_NE(build_tspl({tag}, 40.0, 30.0, 2.0, 203, "price").find("\"128\",127,1,0,2,2,\"1\\[\"]2 ^3\""),
            std::string::npos);
  EXPECT_NE(build_zpl({tag}, 40.0, 30.0, 2.0, 203, "price").find("^BCN,101,Y,N,N^FH^FD1\"2 _5E3^FS"),
            std::string::npos);
}

TEST(LabelJobs, CopiesAndSizes) {
  struct Copies {
    Rec qty;
    int64_t printed;  // 0: the job fails
  };
  // Numbers lose their fraction and anything below 1 prints once, so 2.9 gives 2 and -3 gives 1.
  // Texts must be whole numbers, blanks around them allowed: " 4 " works, "4.0" does not. Values
  // too large for an integer fail instead of wrapping round.
  const Copies copies[] = {{Rec(), 1},       {0, 1},          {-3, 1},
                           {2.9, 2},         {"4", 4},        {" 4 ", 4},
                           {true, 1},        {"4.0", 0},      {"x", 0},
                           {1e30, 0},        {"99999999999999999999", 0},
                           {Rec::array(), 0}};
  for (const auto& c : copies) {
    SCOPED_TRACE(c.qty.dump());
    Rec it = {{"name", "N"}, {"price", "1"}};
    // The null entry of the table stands for an item without the field, so it must not be stored.
    if (!c.qty.is_null()) it["qty"] = c.qty;
    if (c.printed == 0) {
      EXPECT_THROW(build_tspl({it}), ValueError);
      EXPECT_THROW(build_zpl({it}), ValueError);
      continue;
    }
    EXPECT_TRUE(ends_with(build_tspl({it}), "PRINT " + std::to_string(c.printed) + ",1\r\n"));
    EXPECT_TRUE(ends_with(build_zpl({it}), "^PQ" + std::to_string(c.printed) + "\n^XZ"));
  }
  // A null qty is not an absent one.
  EXPECT_THROW(build_tspl({Rec{{"name", "N"}, {"price", "1"}, {"qty", nullptr}}}), ValueError);

  // Sizes that are no number of dots fail as ordinary errors, for both languages.
  const Rec it = {{"name", "N"}, {"price", "1"}};
  // The bad value is the width for TSPL and the height for ZPL. The text "30" fails too: sizes
  // must arrive here as numbers. In a failure trace infinity and NaN both show as null, because
  // JSON has no form for them.
  for (const Rec& w : {Rec(std::numeric_limits<double>::infinity()), Rec(std::nan("")), Rec(1e300), Rec("30")}) {
    SCOPED_TRACE(w.dump());
    EXPECT_THROW(build({it}, "TSPL", w), ValueError);
    EXPECT_THROW(build({it}, "ZPL", 30, w), ValueError);
  }
  // 49.9 mm is not big, 50 x 35 is: the weight tag's shop line tells.
  const Rec shop = {{"name", "N"}, {"price", "1"}, {"store", "S"}};
  // The quotes belong to the search, since a bare S would already match in SIZE.
  EXPECT_EQ(build_tspl({shop}, 49.9, 40, 2, 203, "weight").find("\"S\""), std::string::npos);
  EXPECT_NE(build_tspl({shop}, 50, 35, 2, 203, "weight").find("\"S\""), std::string::npos);
}

TEST(LabelJobs, MissingFieldsAndTheEntry) {
  // Name and price are required of every TSPL kind; ZPL needs the name always, the price for tags.
  for (const char* kind : {"barcode", "price", "weight", "geyim"}) {
    SCOPED_TRACE(kind);
    EXPECT_ANY_THROW(build_tspl({Rec{{"name", "N"}}}, 58.0, 40.0, 2, 203, kind));
    EXPECT_ANY_THROW(build_zpl({Rec{{"price", "1"}}}, 58.0, 40.0, 2, 203, kind));
  }
  EXPECT_ANY_THROW(build_zpl({Rec{{"name", "N"}}}, 40.0, 30.0, 2, 203, "price"));
  // A name of another kind is refused, not turned into text.
  EXPECT_THROW(build_tspl({Rec{{"name", 5}, {"price", "1"}}}), ValueError);

  // An empty list is refused before any printer is looked at.
  try {
    // The settings name no printer either, so this message shows that the list is checked first.
    print_labels({}, Rec::object());
    FAIL();
  } catch (const LabelError& e) {
    EXPECT_STREQ(e.what(), "Etiket siyahısı boşdur");
  }
  try {
    print_labels({Rec{{"name", "N"}, {"price", "1"}}}, Rec{{"label_printer", ""}});
    FAIL();
  } catch (const LabelError& e) {
    EXPECT_STREQ(e.what(), "Etiket printeri seçilməyib (Parametrlər → Etiket çapı).");
  }
  EXPECT_EQ(build_zpl({}), "");
  const Rec it = {{"name", "N"}, {"price", "1"}};
  for (const char* lang : {"ZPL", "zpl", "zPl"}) EXPECT_TRUE(starts_with(build({it}, lang), "^XA")) << lang;
  // Only ZPL is recognised, in any case; every other language value, the empty one included, gives
  // TSPL.
  for (const char* lang : {"EPL", "tspl", ""}) EXPECT_TRUE(starts_with(build({it}, lang), "SIZE 30 mm")) << lang;

  // Coordinates are cut toward zero, so -3.5 becomes -3 and not -4. NaN has no whole part and must
  // fail.
  EXPECT_EQ(_tspl_text(12.7, -3.5, "1", "x"), "TEXT 12,-3,\"1\",0,1,1,\"x\"");
  EXPECT_THROW(_tspl_text(std::nan(""), 0, "1", "x"), ValueError);
}

TEST(LabelJobs, BoxesFollowEveryOtherCommandOfTheirLabel) {
  const Rec it = {{"name", "Köynək"}, {"price", "25.00 AZN"}, {"barcode", "2000000000017"}, {"store", "Dukan"},
                  {"model", "M1"},    {"size", "L"},          {"color", "Ağ"},               {"brand", "B"}};
  // The layout is rebuilt in dots exactly as the job will do it: 58 x 40 mm at 8 dots per mm, less
  // one, is 463 x 319. Another size or style here would shift every index below.
  const LayoutResult r = geyim_layout(it, 463, 319, LabelStyle{});
  std::vector<const LabelElement*> boxes;
  for (const auto& e : r.elements)
    if (e.kind == "box") boxes.push_back(&e);
  ASSERT_FALSE(boxes.empty());
  // Both kinds must occur, or the loops below would check nothing.
  ASSERT_TRUE(std::any_of(r.elements.begin(), r.elements.end(), [](auto& e) { return e.kind == "rtext"; }));

  // TSPL: the boxes as REVERSE lines after everything else, in element order.
  const auto t = lines_of(build_tspl({it, it}, 58.0, 40.0, 2.0, 203, "geyim"), "\r\n");
  // One command per element, with CLS before and PRINT after.
  const size_t per = r.elements.size() + 2;  // CLS .. PRINT
  ASSERT_EQ(t.size(), 6 + 2 * per);
  for (size_t label = 0; label < 2; ++label) {
    const size_t print = 6 + label * per + per - 1;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const auto& b = *boxes[i];
      // REVERSE inverts what is already drawn, so it has to follow the texts: turning the area
      // first would leave black text on black.
      EXPECT_EQ(t[print - boxes.size() + i], "REVERSE " + std::to_string(b.x) + "," + std::to_string(b.y) + "," +
                                                 std::to_string(b.width) + "," + std::to_string(b.height));
    }
    for (size_t i = 6 + label * per; i < print - boxes.size(); ++i) EXPECT_FALSE(starts_with(t[i], "REVERSE"));
  }
  // ZPL: a solid box where the layout lists it, white texts as reverse fields.
  const auto z = lines_of(build_zpl({it}, 58.0, 40.0, 2.0, 203, "geyim"), "\n");
  ASSERT_EQ(z.size(), r.elements.size() + 6);
  for (size_t i = 0; i < r.elements.size(); ++i) {
    const auto& e = r.elements[i];
    if (e.kind == "box") {
      // A border as thick as the box is high fills it completely.
      EXPECT_EQ(z[4 + i], "^FO" + std::to_string(e.x) + "," + std::to_string(e.y) + "^GB" + std::to_string(e.width) +
                              "," + std::to_string(e.height) + "," + std::to_string(e.height) + "^FS");
    }
    if (e.kind == "rtext") {
      // ^FR inverts the text against what lies under it, so it comes out white on the box drawn
      // earlier.
      EXPECT_NE(z[4 + i].find("^FR^A0N,"), std::string::npos) << z[4 + i];
    }
  }
}

}  // namespace
}  // namespace zp::testing
