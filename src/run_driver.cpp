#include "run_driver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include "console.h"
#include "control_file_stream.h"
#include "lookahead_source.h"
#include "native_file.h"
#include "renumbering_pass.h"

namespace tallyset {

namespace {

// Everything the program says on the console, in the order a user sees it.

// The banner, one line per row; the usage form has one more line feed before the title.
constexpr std::string_view kBannerTop = "\n";
constexpr auto kBannerRows = std::to_array<std::string_view>({
    "               Tallyset, Version " TALLYSET_VERSION
    "    Copyright (c) 2026 the Tallyset authors",
    "\n                              Renumbers the areas of a board's control files",
    "\n                         Free software under the MIT License",
    "\n             For Version 3.00 only of Maximus and Maximus/2 CBCS",
    "\n",
});
constexpr auto kUsageRows = std::to_array<std::string_view>({
    "        Tallyset Usage Examples:      Tallyset MsgArea.ctl",
    "\n                                      Tallyset FileArea.ctl",
    "\n",
});

// The line naming the copy: the name goes between these two.
constexpr std::string_view kOutputNameBefore = "\nThe Output File Name will be:  ";
constexpr std::string_view kOutputNameAfter = "\n";
constexpr auto kClosingTexts = std::to_array<std::string_view>({
    "\n",
    "\n    Input file processing completed......",
    "\n    Thank you for using Tallyset.\n",
    "\n\n\n",
});

// The report of a group line that names a number below the count: the number goes after the
// third text, the line number after the fourth.
constexpr auto kNumberingErrorTexts = std::to_array<std::string_view>({
    "\n\n",
    "\n\nError in input CTL file, area number is HIGHER then new Group!",
    "\nLook for keyword tallyset ",
    "\non line ",
    " of the original input CTL file.",
    "\n",
});

constexpr std::string_view kInputOpenError = "\n\nError opening input file\n\n";
constexpr std::string_view kUtf16InputError =
    "\n\nError: the input file is UTF-16 text; save it as plain text\n\n";
constexpr std::string_view kOutputOpenError = "\n\nError opening output file\n\n";
constexpr std::string_view kOutputIsInputError = "\n\nError: the output file is the input file\n\n";
constexpr std::string_view kReadError = "\n\nError reading input file\n\n";
constexpr std::string_view kConsoleIntoFileError =
    "\n\nError: console output is redirected into the input or output file\n\n";
constexpr std::string_view kWriteError = "\n\nError writing output file\n\n";

// The byte-order marks that begin UTF-16 text, little-endian and big-endian: a control file saved
// so holds its text in two bytes a character, which the board cannot read.
constexpr auto kUtf16Marks = std::to_array<std::string_view>({"\xFF\xFE", "\xFE\xFF"});
// How many bytes a mark takes: as many as the run reads ahead.
constexpr std::size_t kUtf16MarkLength = kUtf16Marks[0].size();
static_assert(kUtf16Marks[1].size() == kUtf16MarkLength);
static_assert(kUtf16MarkLength <= LookaheadSource::kCapacity);

// How many characters of the argument name the output.
constexpr std::size_t kOutputStemLength = 12;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kOutputIncomplete = 255;

void writeLine(std::string_view text) {
  writeOutput(text);
  writeOutput("\n");
}

void writeBanner(bool usageForm) {
  writeLine(kBannerTop);
  if (usageForm) writeOutput("\n");
  for (const std::string_view row : kBannerRows) writeLine(row);
}

// `value` in decimal, as the report shows numbers.
std::string decimal(std::int64_t value) {
  std::array<char, 24> digits{};
  const char* end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  return {digits.data(), static_cast<std::size_t>(end - digits.data())};
}

// Whether `stream` may lead to the input, as opened (or by its name, where it did not open), or to
// the file under the copy's name.
bool writesInto(StandardStream stream, const NativeFile& input, const char* inputPath,
                const std::string& outputName) {
  const bool intoInput =
      input.isOpen() ? input.mayBeBehind(stream) : standardStreamMayBeAt(stream, inputPath);
  return intoInput || standardStreamMayBeAt(stream, outputName.c_str());
}

// Whether a console stream leads into the input or the copy, said on a stream that leads into
// neither: console texts written into the input would change it, and into the copy would mix with
// it. Where standard error is one of them, the message goes to standard output if that is neither,
// and otherwise nowhere.
bool consoleLeadsIntoFiles(const NativeFile& input, const char* inputPath,
                           const std::string& outputName) {
  const bool outputIntoFile = writesInto(StandardStream::kOutput, input, inputPath, outputName);
  const bool errorIntoFile = writesInto(StandardStream::kError, input, inputPath, outputName);
  if (!errorIntoFile && outputIntoFile) writeError(kConsoleIntoFileError);
  if (errorIntoFile && !outputIntoFile) writeOutput(kConsoleIntoFileError);
  return outputIntoFile || errorIntoFile;
}

// Puts `message` on standard error after everything already said on standard output, and gives
// back `status` for the run to end with.
int endWithError(std::string_view message, int status) {
  writeError(message);
  return status;
}

// The length in bytes of the first UTF-8 sequence of `text`, or 0 if it is not a valid one.
std::size_t utf8SequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  std::uint32_t min = 0;
  std::uint32_t codePoint = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80, codePoint = lead & 0x1FU;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, codePoint = lead & 0x0FU;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, codePoint = lead & 0x07U;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3FU);
  }
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  return codePoint < min || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

// The byte length of the first `count` characters of `text`: UTF-8 characters when the whole
// text is valid UTF-8, bytes otherwise.
std::size_t characterPrefixLength(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  std::size_t prefix = 0;
  for (std::size_t characters = 0; at < text.size(); ++characters) {
    const std::size_t length = utf8SequenceLength(text.substr(at));
    if (length == 0) return std::min(count, text.size());
    at += length;
    if (characters < count) prefix = at;
  }
  return prefix;
}

// Whether `start`, the first bytes of a control file, is a UTF-16 byte-order mark.
bool isUtf16Mark(std::string_view start) {
  return std::find(kUtf16Marks.begin(), kUtf16Marks.end(), start) != kUtf16Marks.end();
}

}  // namespace

std::string deriveOutputName(std::string_view argument) {
  std::string_view stem = argument.substr(0, characterPrefixLength(argument, kOutputStemLength));
  stem = stem.substr(0, stem.find('.'));
  std::string name(stem);
  name += ".new";
  return name;
}

std::string numberingErrorReport(std::int16_t groupNumber, std::int64_t lineNumber) {
  std::string report;
  report += kNumberingErrorTexts[0];
  report += kNumberingErrorTexts[1];
  report += kNumberingErrorTexts[2];
  report += decimal(groupNumber);
  report += kNumberingErrorTexts[3];
  report += decimal(lineNumber);
  report += kNumberingErrorTexts[4];
  report += kNumberingErrorTexts[5];
  return report;
}

int runRenumber(int argc, const char* const* argv) {
  clearScreen();
  if (argc != 2) {
    writeBanner(true);
    for (const std::string_view row : kUsageRows) writeLine(row);
    return kFailure;
  }
  const char* inputPath = argv[1];
  const std::string outputName = deriveOutputName(inputPath);
  // Opened before anything is said, so that the console streams are compared with the very file
  // the run reads; a name no file can have here leads to no input.
  const bool nameable = NativeFile::canName(inputPath);
  NativeFile input = nameable ? NativeFile::openForReading(inputPath) : NativeFile();
  if (consoleLeadsIntoFiles(input, inputPath, outputName)) return kFailure;
  writeBanner(false);

  if (!input.isOpen()) {
    // Whatever the argument was meant to name, a file already under the copy's name stays as it
    // is; an empty copy is left only where there was none. A name no file can have here leads to
    // no input, and the copy's name made from it is not used.
    if (nameable) NativeFile::createIfMissing(outputName.c_str());
    return endWithError(kInputOpenError, kFailure);
  }
  // A control file saved as UTF-16 text is refused before the copy's side is looked at. Its first
  // bytes are read ahead, from a pipe or a FIFO as they come, and handed to the reader again.
  LookaheadSource source(input);
  if (isUtf16Mark(source.lookAhead(kUtf16MarkLength))) {
    return endWithError(kUtf16InputError, kFailure);
  }
  // The copy's name must not lead to the input by any name, link, case or number, nor be a folder
  // or a link that leads to one, nor a file the run may not write.
  if (input.mayBeAt(outputName.c_str())) return endWithError(kOutputIsInputError, kFailure);
  if (!NativeFile::mayReplace(outputName.c_str())) return endWithError(kOutputOpenError, kFailure);
  // The copy is written beside its name and put in place only once it is finished, so that the
  // name holds either what stood there before or a copy the run finished writing.
  std::string newName;
  NativeFile output = NativeFile::createBeside(outputName.c_str(), input, newName);
  if (!output.isOpen()) return endWithError(kOutputOpenError, kFailure);

  writeOutput(kOutputNameBefore);
  writeOutput(outputName);
  writeOutput(kOutputNameAfter);
  PassOutcome outcome;
  bool written = true;
  {
    ControlFileReader reader(source);
    ControlFileWriter writer(output);
    outcome = renumberControlFile(reader, writer);
    written = writer.flush();
  }
  const PassResult result = outcome.result;
  if (result == PassResult::NumberingError) {
    writeOutput(numberingErrorReport(outcome.groupNumber, outcome.lineNumber));
  }
  if (result == PassResult::Completed) {
    for (const std::string_view text : kClosingTexts) writeOutput(text);
  }
  input.close();
  written = output.confirmWrites() && written;
  written = output.close() && written;
  // A whole copy, or one cut after the group line that stopped the run, takes the copy's name;
  // anything less is removed, and what stood under the name stays.
  if (!written || result == PassResult::ReadError) {
    NativeFile::remove(newName);
  } else if (!NativeFile::renameOver(newName, outputName.c_str())) {
    // A copy that cannot take its name is lost like a failed write.
    NativeFile::remove(newName);
    written = false;
  }

  // A copy that lost text is said last, after whatever else ended the run, and its status wins:
  // 255 always means the copy is not what the other messages say.
  if (result == PassResult::ReadError) writeError(kReadError);
  if (!written) return endWithError(kWriteError, kOutputIncomplete);
  return result == PassResult::Completed ? kSuccess : kFailure;
}

}  // namespace tallyset
