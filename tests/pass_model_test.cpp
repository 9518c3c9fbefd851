// The pass held against the plain model of its rules (pass_model.h) on generated control files:
// every kind of line that matters, long lines with keywords on either side of each cut, runs of
// carriage returns, Ctrl-Z and a byte-order mark, read a few bytes or a block at a time.
#include "pass_model.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "control_file_stream.h"
#include "memory_stream.h"
#include "renumbering_pass.h"
#include "test_random.h"
#include "test_support.h"

namespace tallyset {
namespace {

// Builds control files from the kinds of line the rules tell apart.
class ControlFileMaker {
 public:
  explicit ControlFileMaker(std::uint32_t seed) : random_(seed) {}

  std::string file() {
    std::string text;
    if (chance(8)) text += "\xEF\xBB\xBF";
    if (chance(20)) text += '\r';
    for (std::uint32_t lines = 1 + random_.below(40); lines > 0; --lines) {
      text += chance(6) ? longLine() : line();
      if (chance(10)) text.append(1 + random_.below(4), '\r');
      if (lines > 1 || !chance(4)) text += chance(2) ? "\r\n" : "\n";
    }
    if (chance(15))
      text.insert(random_.below(static_cast<std::uint32_t>(text.size()) + 1), 1, '\x1A');
    return text;
  }

 private:
  bool chance(std::uint32_t oneIn) { return random_.below(oneIn) == 0; }
  template <std::size_t N>
  std::string_view pick(const std::string_view (&options)[N]) {
    return options[random_.below(N)];
  }

  // Blanks and tabs, or nothing.
  std::string indent() {
    static constexpr std::string_view kIndents[] = {"", "", "", " ", "    ", "\t", " \t ", "\t\t"};
    return std::string(pick(kIndents));
  }

  std::string keyword() {
    static constexpr std::string_view kKeywords[] = {
        "MsgArea",  "FileArea", "MsgArea",   "FileArea", "msgarea",   "MsgAreas",
        "MsgArea:", "FILEAREA", "Msg\rArea", "xMsgArea", "MsgA\rrea", "FileA\r\rrea"};
    return std::string(pick(kKeywords));
  }

  std::string after() {
    static constexpr std::string_view kAfter[] = {
        "",          " Chat", "\tFiles",      " ; was FileArea 2", " 7   ; old",    "\v x",
        " \0x",      ":x",    " End MsgArea", " see End FileArea", " %#tallyset 9", "  ",
        " MsgArea 3"};
    std::string text(pick(kAfter));
    if (text == " \0x") text = std::string(" \0x", 3);
    return text;
  }

  // A group line, its number mostly at or above the count so far, now and then below it.
  std::string directive() {
    static constexpr std::string_view kForms[] = {"%#tallyset ", "%#tallyset\t", "  %#tallyset ",
                                                  "x %#tallyset "};
    group_ += static_cast<int>(random_.below(30));
    if (chance(25)) group_ -= 40;
    std::string text(pick(kForms));
    text += std::to_string(group_);
    static constexpr std::string_view kTails[] = {"", "", " ", "\t6", " % areas", "\t", " MsgArea"};
    text += pick(kTails);
    return text;
  }

  std::string line() {
    static constexpr std::string_view kPlain[] = {"    Desc    Uploads (see the FileArea rules)",
                                                  "Owner MsgArea 3",
                                                  "        ACS     Normal",
                                                  "",
                                                  "% MsgArea Retired",
                                                  "; FileArea gone",
                                                  "\t%End of MsgArea section",
                                                  "End MsgArea",
                                                  "  End FileArea",
                                                  "End MsgArea ; moved to FileArea 3",
                                                  "End FileArea ; see MsgArea 5",
                                                  "%#tallyset 50 MsgArea",
                                                  "% list of MsgArea definitions",
                                                  "Area",
                                                  "End Msg Area",
                                                  "EndMsgArea x"};
    switch (random_.below(6)) {
      case 0:
      case 1:
        return indent() + keyword() + after();
      case 2:
        return directive();
      default:
        return std::string(pick(kPlain));
    }
  }

  // A line over 255 bytes with a keyword, directive or comment sign a few bytes before or after
  // one of its cuts.
  std::string longLine() {
    static constexpr std::string_view kLeads[] = {"",   " ", "%",        ";",
                                                  "\t", "x", "MsgArea ", "   % "};
    std::string text(pick(kLeads));
    const std::size_t cut = 255 * (1 + random_.below(3));
    const std::size_t place = cut + random_.below(19) - 9;
    const char fill = chance(2) ? ' ' : chance(2) ? '\t' : 'y';
    if (text.size() < place) text.append(place - text.size(), fill);
    switch (random_.below(4)) {
      case 0:
        text += indent() + keyword() + after();
        break;
      case 1:
        text += directive();
        break;
      case 2:
        text += "End MsgArea";
        break;
      default:
        text += chance(2) ? "% MsgArea x" : "; FileArea";
        break;
    }
    if (chance(3)) text.append(random_.below(300), fill);
    return text;
  }

  TestRandom random_;
  int group_ = 0;
};

struct Copy {
  std::string output;  // line feeds without their CRs
  bool numberingError = false;
  int value = 0;
  long long line = 0;
};

Copy copyOf(std::string_view input, std::size_t chunk) {
  const MemoryRun run = runPass(input, chunk);
  EXPECT_TRUE(run.flushed);
  const PassOutcome& outcome = run.outcome;
  Copy copy;
  for (const char c : run.copy) {
    if (c != '\r') copy.output += c;
  }
  copy.numberingError = outcome.result == PassResult::NumberingError;
  if (copy.numberingError) {
    copy.value = outcome.groupNumber;
    copy.line = static_cast<long long>(outcome.lineNumber);
  }
  return copy;
}

TEST(PassModel, ThePassDoesWhatThePlainModelDoes) {
  constexpr std::uint32_t kFiles = 3000;
  ControlFileMaker maker(20);
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    std::string input = maker.file();
    // Some files start just before the end of the reader's first block of text, so that their
    // pieces straddle it.
    if (i % 10 == 0) input = plainLines(kBlockSize - 1 - i % 300).text + input;
    const model::Renumbered want = model::renumber(input);
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{3}, std::size_t{255}, std::size_t{4093}, kBlockSize}) {
      if (chunk < 255 && input.size() > 60000 && i % 30 != 0) continue;  // a few suffice
      const Copy got = copyOf(input, chunk);
      ASSERT_TRUE(got.output == want.output && got.numberingError == want.numberingError &&
                  got.value == want.value && got.line == want.line)
          << "file " << i << ", reads of " << chunk << "\ninput:\n"
          << input << "\nmodel:\n"
          << want.output << "\npass:\n"
          << got.output;
    }
  }
}

}  // namespace
}  // namespace tallyset
