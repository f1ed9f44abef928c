/*
 * Checks settings loading, saving and opacity normalising against real files. The fixture gives a
 * test its own temporary folder and a settings path inside it; the test writes raw text there,
 * loads it into a record, may change and save that record, then compares the file with the
 * expected text. Loading can itself write, creating a missing file or replacing one it cannot
 * parse, so many tests read the file back right after a load. Results carry either a value or an
 * error text whose prefix names the step that failed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "shell/fake/fake.hpp"
#include "settings/settings.hpp"

namespace fs = std::filesystem;
using namespace rolodeck::settings;
using nlohmann::json;

namespace {

// The exact bytes of a default record: two-space indent, opacity with its fraction, known members
// in a fixed order and no newline after the closing brace. Tests compare whole files with it, so a
// change in the writer's layout shows up here first.
const std::string fresh_text =
    "{\n"
    "  \"opacity\": 1.0,\n"
    "  \"alwaysOnTop\": false,\n"
    "  \"startMinimised\": false\n"
    "}";

// Seeds handed to load_settings for a record with no usable file behind it. The opacity equals the
// one in fresh_text, so a record seeded from this map is written as exactly that text.
const std::map<std::string, json> program_initial = {{"opacity", 1.0}};

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::fake::reset();
    // mkdtemp overwrites the six trailing X characters in place, so the template must end in them
    // and live in a writable string; dir is taken from it only after the call succeeded.
    std::string templ = (fs::temp_directory_path() / "settings-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir = templ;
    path = dir / "settings.json";
  }
  // Owner rights are added back first because a folder without write and search permission cannot
  // be emptied. Both calls take an error_code, so a failed cleanup does not throw out of the
  // fixture.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }

  // Replaces the earlier content. The temporary stream closes at the end of the statement, so the
  // text is flushed before the next line loads it; binary mode keeps the bytes as given.
  void write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
  // Follows a link at path. A file that cannot be opened gives an empty string, so a missing file
  // and an empty one look the same to the caller.
  std::string read() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Lists subfolders as well as files, in no particular order. Comparing the result with a single
  // name shows that a save left no temporary file beside the settings.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path dir;
  // Where read and write work. A test may point it elsewhere before its first load, as the one
  // with missing folders does.
  fs::path path;
};

TEST(NormalizeOpacity, ClampsAndMapsNearDefault) {
  const double inf = std::numeric_limits<double>::infinity();
  // Values that are not finite give 1.0 instead of being clamped, so -inf becomes 1.0 while -3.0
  // becomes 0.35. Around 0.94 a narrow band maps to 1.0: 0.93991 and 0.94009 lie 0.00009 away and
  // are mapped, 0.9399 and 0.9401 lie 0.0001 away and pass through. Results are compared exactly,
  // since a value is either kept or replaced by a constant.
  const std::vector<std::pair<double, double>> cases = {
      {std::nan(""), 1.0}, {inf, 1.0},   {-inf, 1.0},     {0.2, 0.35},     {-3.0, 0.35}, {1.7, 1.0},
      {0.94, 1.0},         {0.94005, 1.0}, {0.93995, 1.0}, {0.93991, 1.0}, {0.94009, 1.0}, {0.9399, 0.9399}, {0.9401, 0.9401},
      {0.5, 0.5},          {0.35, 0.35}, {1.0, 1.0},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalize_opacity(in), out) << "input " << in;
}

TEST_F(Settings, FreshFileHasFiveLinesInMissingFolders) {
  // Neither "a" nor "b" exists yet, so the load has to create both before it can write the file.
  path = dir / "a" / "b" / "settings.json";
  auto s = load_settings(path, program_initial);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(read(), fresh_text);
  EXPECT_EQ(s->opacity, 1.0);
  EXPECT_FALSE(s->window_bounds);
  EXPECT_TRUE(s->extra.empty());

  // A host preference becomes a fourth member.
  s->extra["icloudHost"] = "www.icloud.com.cn";
  ASSERT_TRUE(save_settings(path, *s));
  EXPECT_EQ(read(),
            "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false,\n"
            "  \"icloudHost\": \"www.icloud.com.cn\"\n}");
}

TEST_F(Settings, InitialSettingsSeedAFreshRecord) {
  // Seeds pass through the same checks as file values: 0.2 is raised to 0.35 and the string "yes"
  // falls back to false. The null bounds differ from a null read from a file, which loads as
  // absent.
  const std::map<std::string, json> initial = {{"opacity", 0.2},       {"alwaysOnTop", "yes"},
                                               {"startMinimised", true}, {"windowBounds", nullptr},
                                               {"icloudHost", "x"}};
  auto s = load_settings(path, initial);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->opacity, 0.35);
  EXPECT_FALSE(s->always_on_top);
  EXPECT_TRUE(s->start_minimised);
  ASSERT_TRUE(s->window_bounds);  // a given null is kept as a present value
  EXPECT_TRUE(s->window_bounds->is_null());
  EXPECT_EQ(read(),
            "{\n  \"opacity\": 0.35,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": true,\n"
            "  \"windowBounds\": null,\n  \"icloudHost\": \"x\"\n}");
}

TEST_F(Settings, OpacityIsNormalisedAndRewrittenOnlyWhenItChanged) {
  const std::string rewritten_035 =
      "{\n  \"opacity\": 0.35,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false\n}";
  struct Case {
    std::string file;
    double opacity;
    std::string after;  // the file after loading
  };
  // The file is rewritten only when normalising changes the number. 0.2 becomes 0.35, so the whole
  // record is written with its defaults filled in; 0.9399 is outside the band and its short file
  // keeps its bytes. 1 and 5e-1 equal 1.0 and 0.5 as numbers, so their spelling stays, and an
  // absent opacity is no reason to write either.
  const std::vector<Case> cases = {
      {R"({"startMinimised": true})", 1.0, R"({"startMinimised": true})"},
      {R"({"opacity": 0.2})", 0.35, rewritten_035},
      {R"({"opacity": 0.94})", 1.0, fresh_text},
      {R"({"opacity": 0.94005})", 1.0, fresh_text},
      {R"({"opacity": 1.7})", 1.0, fresh_text},
      {R"({"opacity": 0.9399})", 0.9399, R"({"opacity": 0.9399})"},
      {R"({"opacity": 1})", 1.0, R"({"opacity": 1})"},
      {R"({"opacity": 5e-1})", 0.5, R"({"opacity": 5e-1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write(c.file);
    auto s = load_settings(path, program_initial);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->opacity, c.opacity);
    EXPECT_EQ(read(), c.after);
  }
  // An integer opacity is written as a float at the next save.
  write(R"({"opacity": 1})");
  auto s = load_settings(path, program_initial);
  ASSERT_TRUE(s);
  ASSERT_TRUE(save_settings(path, *s));
  EXPECT_EQ(read(), fresh_text);
}

// A file that does not parse is kept beside, one copy, before the defaults
// replace it, and the log says so.
TEST_F(Settings, UnreadableFilesAreKeptBesideThenReplacedByDefaults) {
  // Besides broken syntax, this covers valid JSON that is not an object, text after the closing
  // brace, and a known key given twice at the top level. The last is refused even where both
  // values agree, as with the repeated startMinimised.
  const std::vector<std::string> cases = {
      "",
      "not json",
      "[1, 2]",
      "{} {}",
      R"({"opacity": 0.5} x)",
      R"({"opacity": 0.5, "icloudHost": "www.icloud.com.cn",})",  // a trailing comma
      R"({"opacity": 0.5, "icloudHost": "a", "opacity": 0.6})",
      R"({"windowBounds": 1, "windowBounds": 2})",
      R"({"startMinimised": true, "alwaysOnTop": true, "startMinimised": true})",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    write(text);
    // An older copy is put in place for each case, so the check below also proves that the new
    // copy replaces it.
    std::ofstream(dir / "settings.json.bad") << "an older copy";
    testing::internal::CaptureStderr();
    auto s = load_settings(path, program_initial);
    // Ends the capture before the assertions, since a fatal one would leave the loop with stderr
    // still captured.
    auto log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(read(), fresh_text);
    EXPECT_TRUE(s->extra.empty());
    std::ifstream in(dir / "settings.json.bad", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    EXPECT_EQ(log, "[settings] settings.json cannot be read; kept as settings.json.bad, starting with the default "
                   "settings\n");
  }
}

// A known key with a value of another type (a later version's file) takes
// its default alone; every other key is kept, and the file is not rewritten.
TEST_F(Settings, AKnownKeyOfAnotherTypeFallsBackAlone) {
  struct Case {
    std::string text;
    double opacity;
    bool on_top, minimised;
    std::string log;
  };
  // A wrong type costs only its own key: in the first row opacity 0.5 and alwaysOnTop true survive
  // beside the bad startMinimised. The number 1 does not count as true, and null does not count as
  // a missing opacity, so both are logged. Two bad keys give two log lines.
  const Case cases[] = {
      {R"({"startMinimised": "auto", "opacity": 0.5, "alwaysOnTop": true, "icloudHost": "www.icloud.com.cn"})", 0.5,
       true, false, "[settings] startMinimised is not true or false; using false in settings.json\n"},
      {R"({"alwaysOnTop": "yes", "startMinimised": true, "icloudHost": "www.icloud.com.cn"})", 1.0, false, true,
       "[settings] alwaysOnTop is not true or false; using false in settings.json\n"},
      {R"({"opacity": "0.5", "startMinimised": 1, "icloudHost": "www.icloud.com.cn"})", 1.0, false, false,
       "[settings] opacity is not a number; using 1.0 in settings.json\n"
       "[settings] startMinimised is not true or false; using false in settings.json\n"},
      {R"({"opacity": null, "icloudHost": "www.icloud.com.cn"})", 1.0, false, false,
       "[settings] opacity is not a number; using 1.0 in settings.json\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    testing::internal::CaptureStderr();
    auto s = load_settings(path, program_initial);
    auto log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->opacity, c.opacity);
    EXPECT_EQ(s->always_on_top, c.on_top);
    EXPECT_EQ(s->start_minimised, c.minimised);
    EXPECT_EQ(s->extra.at("icloudHost"), "www.icloud.com.cn");
    // Loading leaves the odd value in the file, so the program that wrote it can still find it
    // there.
    EXPECT_EQ(read(), c.text);
    EXPECT_EQ(log, c.log);
    EXPECT_FALSE(fs::exists(dir / "settings.json.bad"));
  }
}

// A folder that cannot take the file: the defaults, in memory, and the
// write's error for the caller to tell.
TEST_F(Settings, AFolderThatCannotTakeTheFileGivesTheDefaults) {
  // Receives the write's error. The load itself still succeeds, so a caller that passes no pointer
  // would not learn from the result that nothing was saved.
  std::string unsaved;
  // No folder can be made in /proc, not even by root.
  auto s = load_settings("/proc/rolodeck-settings-test/settings.json", program_initial, &unsaved);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->opacity, 1.0);
  // rfind with position 0 can match only at the start of the string, which makes this a prefix
  // test; the rest of the message is left open.
  EXPECT_EQ(unsaved.rfind("mkdir: ", 0), 0u) << unsaved;
}

// Repeats are refused only for known keys at the top level. The unknown "a" and the "opacity"
// nested in windowBounds may repeat, and the last value wins, giving 2 for both.
TEST_F(Settings, RepeatedUnknownOrNestedKeysAreReadable) {
  write(R"({"a": 1, "a": 2, "windowBounds": {"opacity": 1, "opacity": 2}, "opacity": 0.5})");
  auto s = load_settings(path, program_initial);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->opacity, 0.5);
  EXPECT_EQ(s->extra.at("a"), 2);
  ASSERT_TRUE(s->window_bounds);
  EXPECT_EQ((*s->window_bounds)["opacity"], 2);
}

TEST_F(Settings, WritesMembersAndNestedValuesInKeyOrder) {
  write("{\"zeta\": {\"b\": [1, 2.5, {\"d\": null, \"c\": \"\xc3\xa9\\\"\\\\\\n\\t\\u0001/\"}], \"a\": {}},\n"
        " \"windowBounds\": {\"y\": 2, \"x\": 1}, \"n\": [3.0, 100, 1e2, -7, 0.1],\n"
        " \"icloudHost\": \"www.icloud.com.cn\", \"alwaysOnTop\": true, \"opacity\": 0.5, \"empty\": []}");
  auto s = load_settings(path, program_initial);
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(save_settings(path, *s));
  // Known members come first in their fixed order, then the others sorted by key, and nested
  // objects are sorted too. Numbers keep their kind: 100 stays an integer, while 1e2 was read as a
  // float and comes out as 100.0. Empty containers stay on one line, UTF-8 is written raw, and the
  // control character is escaped again.
  const std::string expected =
      "{\n"
      "  \"opacity\": 0.5,\n"
      "  \"alwaysOnTop\": true,\n"
      "  \"startMinimised\": false,\n"
      "  \"windowBounds\": {\n"
      "    \"x\": 1,\n"
      "    \"y\": 2\n"
      "  },\n"
      "  \"empty\": [],\n"
      "  \"icloudHost\": \"www.icloud.com.cn\",\n"
      "  \"n\": [\n"
      "    3.0,\n"
      "    100,\n"
      "    100.0,\n"
      "    -7,\n"
      "    0.1\n"
      "  ],\n"
      "  \"zeta\": {\n"
      "    \"a\": {},\n"
      "    \"b\": [\n"
      "      1,\n"
      "      2.5,\n"
      "      {\n"
      "        \"c\": \"\xc3\xa9\\\"\\\\\\n\\t\\u0001/\",\n"
      "        \"d\": null\n"
      "      }\n"
      "    ]\n"
      "  }\n"
      "}";
  EXPECT_EQ(read(), expected);
  // The compact form has the same order, so the order is already in the value settings_to_json
  // returns and does not depend on the indented layout.
  EXPECT_EQ(settings_to_json(*s).dump(),
            "{\"opacity\":0.5,\"alwaysOnTop\":true,\"startMinimised\":false,\"windowBounds\":{\"x\":1,\"y\":2},"
            "\"empty\":[],\"icloudHost\":\"www.icloud.com.cn\",\"n\":[3.0,100,100.0,-7,0.1],"
            "\"zeta\":{\"a\":{},\"b\":[1,2.5,{\"c\":\"\xc3\xa9\\\"\\\\\\n\\t\\u0001/\",\"d\":null}]}}");
}

TEST_F(Settings, OpacityKeepsItsShortestFloatForm) {
  for (auto [value, text] : std::vector<std::pair<double, std::string>>{
           {1.0, "1.0"}, {0.5, "0.5"}, {0.35, "0.35"}, {0.9399, "0.9399"}, {0.1 + 0.2, "0.30000000000000004"}}) {
    // Saving does not normalise: 0.1 + 0.2 is below the 0.35 minimum and is still written as it
    // stands, with the digits needed to read the same double back.
    PersistedSettings s;
    s.opacity = value;
    ASSERT_TRUE(save_settings(path, s));
    // 15 is the length of the text before the number: brace, newline, two spaces, the quoted key
    // of nine characters, colon and space.
    EXPECT_EQ(read().substr(0, 15 + text.size()), "{\n  \"opacity\": " + text);
  }
}

// A null in the file loads as no bounds at all, so the next save has no member to write and the
// result is the plain default text.
TEST_F(Settings, NullWindowBoundsDisappearsAtTheNextSave) {
  write(R"({"windowBounds": null, "opacity": 1.0})");
  auto s = load_settings(path, program_initial);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->window_bounds);
  ASSERT_TRUE(save_settings(path, *s));
  EXPECT_EQ(read(), fresh_text);
}

// Bytes that are not UTF-8 are an error for the caller, unlike text that merely fails to parse: no
// defaults are returned and the file keeps its bytes.
TEST_F(Settings, FilesThatCannotBeReadFailAndStayUntouched) {
  const std::vector<std::string> not_utf8 = {
      "{\"icloudHost\": \"\xff\"}",
      "{\"icloudHost\": \"\xc0\xaf\"}",      // overlong form of "/"
      "{\"icloudHost\": \"\xed\xa0\x80\"}",  // a lone surrogate
      "\xfe{}",                               // outside any string
  };
  for (const auto& text : not_utf8) {
    write(text);
    auto s = load_settings(path, program_initial);
    EXPECT_FALSE(s) << "accepted " << text;
    // EXPECT_FALSE does not stop the test, so the error is read only when there is one.
    if (!s) {
      EXPECT_NE(s.error().find("UTF-8"), std::string::npos) << s.error();
    }
    EXPECT_EQ(read(), text);
  }

  // A folder where the file should be: it exists but reading it fails.
  fs::remove(path);
  fs::create_directory(path);
  // The inner folder is a marker: if loading removed or replaced the folder at path, it would be
  // gone.
  fs::create_directory(path / "keep");
  auto s = load_settings(path, program_initial);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("read: ", 0), 0u) << s.error();
  EXPECT_TRUE(fs::is_directory(path / "keep"));
}

TEST_F(Settings, SaveReplacesTheFileAtomically) {
  write(R"({"opacity": 0.5})");
  ::chmod(path.c_str(), 0600);
  auto s = load_settings(path, program_initial);
  ASSERT_TRUE(s);
  s->start_minimised = true;
  ASSERT_TRUE(save_settings(path, *s));
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});
  // The replacement must end up with the owner-only mode set before the save. The mask limits the
  // comparison to the nine read, write and execute bits.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(json::parse(read())["startMinimised"].get<bool>());

  // Behind a link the target is replaced and the link stays.
  fs::create_directory(dir / "real");
  fs::rename(path, dir / "real" / "settings.json");
  fs::create_symlink(dir / "real" / "settings.json", path);
  s->start_minimised = false;
  ASSERT_TRUE(save_settings(path, *s));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_FALSE(json::parse(read())["startMinimised"].get<bool>());
  // One entry in the target's folder means the old file was replaced there and no temporary file
  // stayed beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);
}

TEST_F(Settings, LinkWhoseTargetDoesNotExistYetIsWrittenThrough) {
  struct Case {
    const char* what;
    fs::path link_text;  // as written in the link
    fs::path target;     // where the file must land
  };
  // A relative link text counts from the folder holding the link, so the first row lands in
  // dir/dotfiles. The folders "abs" and "end" do not exist and must be created by the load. In the
  // last row path leads to "chain", which leads on to end/settings.json.
  const std::vector<Case> cases = {
      {"relative, against the link's folder", "dotfiles/rolodeck.json", dir / "dotfiles" / "rolodeck.json"},
      {"absolute", dir / "abs" / "settings.json", dir / "abs" / "settings.json"},
      {"a link to a link", "chain", dir / "end" / "settings.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes dir itself as well, so no link or file of the previous row remains; the next line
    // creates it again together with dotfiles.
    fs::remove_all(dir);
    fs::create_directories(dir / "dotfiles");
    fs::create_symlink(c.link_text, path);
    if (c.link_text == "chain") fs::create_symlink("end/settings.json", dir / "chain");
    auto s = load_settings(path, program_initial);
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(fs::is_symlink(path)) << "the link was replaced by a file";
    EXPECT_EQ(fs::read_symlink(path), c.link_text);
    // Opens the target by its own path, not through the link, to prove where the file landed.
    std::ifstream in(c.target, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), fresh_text);
  }
}

TEST_F(Settings, SaveErrorsLeaveNothingBehind) {
  PersistedSettings s;
  // Text that is not UTF-8 cannot be written as JSON; the old file stays.
  write(fresh_text);
  s.extra["icloudHost"] = std::string("\xff");
  auto st = save_settings(path, s);
  EXPECT_FALSE(st);
  EXPECT_EQ(read(), fresh_text);

  // A non-finite opacity would make the next start throw the file away.
  s = {};
  // The record was reset just before, so the bad text in extra is gone and the opacity alone must
  // cause the refusal.
  s.opacity = std::nan("");
  EXPECT_FALSE(save_settings(path, s));
  EXPECT_EQ(read(), fresh_text);

  // The rename fails onto a non-empty folder; no temporary file is left.
  fs::remove(path);
  fs::create_directories(path / "inside");
  st = save_settings(path, PersistedSettings{});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("rename: ", 0), 0u) << st.error();
  // The folder at path is the only entry, so the temporary file was removed after the failed
  // rename.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});

  // The folder cannot be created below a plain file.
  std::ofstream(dir / "plain") << "x";
  // "plain" is a file, so "sub" cannot be made below it and the save fails before any settings
  // file is written.
  st = save_settings(dir / "plain" / "sub" / "settings.json", PersistedSettings{});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("mkdir: ", 0), 0u) << st.error();
}

}  // namespace
