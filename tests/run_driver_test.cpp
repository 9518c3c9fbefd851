#include "run_driver.h"

#include <gtest/gtest.h>

#include <string>

#include "console_texts.h"

namespace tallyset {
namespace {

struct NameCase {
  std::string argument;
  std::string expected;
};

TEST(DeriveOutputName, FollowsTheTwelveCharacterRule) {
  const NameCase cases[] = {
      {"MsgArea.ctl", "MsgArea.new"},
      {"FileArea.ctl", "FileArea.new"},  // exactly 12 characters
      {"areas", "areas.new"},
      {"C:\\MAX\\MSGAREA.CTL", "C:\\MAX\\MSGAR.new"},  // the dot lies beyond the 12th character
      {"..\\MSGAREA.CTL", ".new"},
      {"a.b.c", "a.new"},
      {"", ".new"},
      {"abcdefghijklmnop", "abcdefghijkl.new"},
      {"abcdefghijkl.ctl", "abcdefghijkl.new"},
      {"/srv/bbs/MsgArea.ctl", "/srv/bbs/Msg.new"},
      // A path's folders count too: two control files of one folder share a copy's name there,
      // and a short one may leave nothing before the dot.
      {"/srv/bbs/max/MsgArea.ctl", "/srv/bbs/max.new"},
      {"/srv/bbs/max/FileArea.ctl", "/srv/bbs/max.new"},
      {"/home/sysop/MsgArea.ctl", "/home/sysop/.new"},
      {"areas.new", "areas.new"},
      {"MSGAREA.CTL", "MSGAREA.new"},

      // In valid UTF-8 a character is counted whole, however many bytes it takes.
      // Twelve two-byte letters fit whole; the dot after them is the thirteenth character.
      {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB"
       "\xC3\xA7.ctl",
       "\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB"
       "\xC3\xA7.new"},
      {"\xC3\x81rea.ctl", "\xC3\x81rea.new"},
      // Thirteen three-byte characters: the cut falls after the twelfth, between sequences.
      {"\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5"
       "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5",
       "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5"
       "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5.new"},
      // A four-byte character as the twelfth stays whole.
      {"abcdefghijk\xF0\x9F\x93\x81xyz", "abcdefghijk\xF0\x9F\x93\x81.new"},
      // The characters just outside the surrogates: U+D7FF and U+E000, thirteen of each.
      {"\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF"
       "\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF",
       "\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF"
       "\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF\xED\x9F\xBF.new"},
      {"\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80"
       "\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80",
       "\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80"
       "\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80.new"},

      // An argument that is not valid UTF-8 is counted in bytes.
      // A lone Latin-1 byte anywhere makes the whole argument count in bytes.
      {"\xC4rger.ctl", "\xC4rger.new"},
      {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xFF.ctl",
       "\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC.new"},
      // An unfinished sequence at the end, an overlong form, and the first and last surrogate
      // encoded as if they were characters (U+D800, U+DFFF).
      {"abcdefghijk\xC3", "abcdefghijk\xC3.new"},
      {"\xC0\xAE\xC0\xAE\xC0\xAE\xC0\xAE\xC0\xAE\xC0\xAE\xC0\xAE",
       "\xC0\xAE\xC0\xAE\xC0\xAE\xC0\xAE\xC0\xAE\xC0\xAE.new"},
      {"\xED\xA0\x80\xED\xA0\x80\xED\xA0\x80\xED\xA0\x80\xED\xA0\x80",
       "\xED\xA0\x80\xED\xA0\x80\xED\xA0\x80\xED\xA0\x80.new"},
      {"\xED\xBF\xBF\xED\xBF\xBF\xED\xBF\xBF\xED\xBF\xBF\xED\xBF\xBF",
       "\xED\xBF\xBF\xED\xBF\xBF\xED\xBF\xBF\xED\xBF\xBF.new"},
      // A four-byte form beyond U+10FFFF, the last code point, is no character.
      {"abcdefghijk\xF4\x90\x80\x80xyz.ctl", "abcdefghijk\xF4.new"},
      // A continuation byte where a character should begin.
      {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\x80.ctl",
       "\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC.new"},
      // Lead bytes F8 to FF begin no sequence in UTF-8, whatever follows them.
      {"abcdefghijk\xF9\x80\x80\x80xyz", "abcdefghijk\xF9.new"},
      {"abcdefghijk\xF8\x88\x80\x80\x80xyz", "abcdefghijk\xF8.new"},
      {"abcdefghijk\xFF\x80\x80\x80xyz", "abcdefghijk\xFF.new"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(deriveOutputName(c.argument), c.expected) << "argument: " << c.argument;
  }
}

// The report names the group line's number and its line, each in plain decimal.
TEST(NumberingErrorReport, NamesTheGroupAndItsLine) {
  EXPECT_EQ(numberingErrorReport(20, 41), expectedNumberingReport(20, 41));
  EXPECT_EQ(numberingErrorReport(-32768, 4000000000LL),
            expectedNumberingReport(-32768, 4000000000LL));
}

}  // namespace
}  // namespace tallyset
