// Feeds arbitrary bytes to every engine of the renumbering pass this CPU runs, and checks every
// byte each writes, and its report of a numbering error, against the plain model of the rules the
// tests use too (tests/pass_model.h), plus the invariants of the copy's line ends.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console_texts.h"
#include "control_file_stream.h"
#include "memory_stream.h"
#include "pass_model.h"
#include "renumbering_pass.h"
#include "run_driver.h"
#include "test_support.h"

namespace {

using tallyset::PassResult;

// The engine whose run is being checked, named where a check fails.
std::string_view engineName;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken by the %.*s engine: %s\n",
                 static_cast<int>(engineName.size()), engineName.data(), what);
    std::abort();
  }
}

// Holds one engine's run against the model's copy and outcome, and the copy's line ends against
// their rule.
void checkRun(const tallyset::MemoryRun& run, const tallyset::model::Renumbered& expected) {
  const tallyset::PassOutcome& outcome = run.outcome;
  check(run.flushed, "writing to memory cannot fail");
  check(outcome.result != PassResult::ReadError, "reading memory cannot fail");

  // Every CR is followed by a line feed, and every line feed follows a CR.
  const std::string& written = run.copy;
  std::string plain;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\r') {
      check(i + 1 < written.size() && written[i + 1] == '\n', "CR without its line feed");
      continue;
    }
    if (written[i] == '\n') check(i > 0 && written[i - 1] == '\r', "line feed without CR");
    plain += written[i];
  }

  check((outcome.result == PassResult::NumberingError) == expected.numberingError,
        "pass result differs from the model");
  check(plain == expected.output, "output differs from the model");
  check(outcome.groupNumber == expected.value, "group number differs from the model");
  check(outcome.lineNumber == expected.line, "line number differs from the model");
  if (outcome.result == PassResult::NumberingError) {
    check(tallyset::numberingErrorReport(outcome.groupNumber, outcome.lineNumber) ==
              tallyset::expectedNumberingReport(expected.value, expected.line),
          "report differs from the model");
  }
}

// Hands out the first `head` bytes in reads as large as asked, then reads of at most `chunk`.
class SteeredSource final : public tallyset::ByteSource {
 public:
  SteeredSource(std::string_view bytes, std::size_t head, std::size_t chunk)
      : bytes_(bytes), head_(head), chunk_(chunk) {}
  std::ptrdiff_t readSome(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min({capacity, head_ > 0 ? head_ : chunk_, bytes_.size()});
    std::memcpy(buffer, bytes_.data(), n);
    bytes_.remove_prefix(n);
    head_ -= std::min(head_, n);
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string_view bytes_;
  std::size_t head_;
  std::size_t chunk_;
};

}  // namespace

// The first four bytes steer the run, the rest is the file:
//   byte 0, bit 7: line feeds become CR LF, as in most boards' files;
//   byte 0, bit 6: reads of 1 to 256 bytes (1 + byte 1), else of 1 to 140000 bytes (1 + bytes 1
//                  and 2 and bits 0 and 1 of byte 0, modulo 140000), so that reads end anywhere,
//                  before, at and beyond the reader's block of 128 KiB;
//   byte 0, bits 5 and 4: when both are set, plain lines come first, in one read, so that the
//                  file starts 1 to 256 bytes (1 + byte 3) before the end of the reader's first
//                  block of text and its pieces straddle it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kSteering = 4;
  if (size < kSteering) return 0;
  const std::uint8_t mode = data[0];
  const unsigned wide = data[1] | data[2] << 8U | (mode & 3U) << 16U;
  const std::size_t chunk = (mode & 0x40U) != 0 ? 1 + data[1] : 1 + wide % 140000;
  const std::size_t padding = (mode & 0x30U) == 0x30U ? tallyset::kBlockSize - 1 - data[3] : 0;
  std::string input = tallyset::plainLines(padding).text;
  for (std::size_t i = kSteering; i < size; ++i) {
    const auto c = static_cast<char>(data[i]);
    if (c == '\n' && (mode & 0x80U) != 0) input += '\r';
    input += c;
  }

  // Every engine this CPU runs is held against the model, not only the one the program takes:
  // on a CPU with AVX2, the engine for every x86-64 CPU is fuzzed too.
  const tallyset::model::Renumbered expected = tallyset::model::renumber(input);
  for (const tallyset::PassEngine& engine : tallyset::passEngines()) {
    if (!engine.runsHere()) continue;
    engineName = engine.name;
    SteeredSource source(input, padding, chunk);
    checkRun(tallyset::renumberInMemory(source, engine.renumber), expected);
  }
  return 0;
}
