// What the tests share: files read whole, a source that fails, text turned into CR LF form, and
// the pass run in memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "control_file_stream.h"
#include "memory_stream.h"
#include "renumbering_pass.h"

namespace tallyset {

// The whole file at `path`, byte for byte; throws if it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file at `path` with `bytes`; throws if it cannot be written.
inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// What the pass makes of a source in memory: how it ended, the copy it wrote, and whether
// writing that copy went through (in memory it always should).
struct MemoryRun {
  PassOutcome outcome;
  std::string copy;
  bool flushed = false;
};

// The pass over `source`, by `renumber`: the program's own choice of engine unless another is
// given.
inline MemoryRun renumberInMemory(
    ByteSource& source,
    PassOutcome (*renumber)(ControlFileReader&, ControlFileWriter&) = renumberControlFile) {
  ControlFileReader reader(source);
  StringSink sink;
  ControlFileWriter writer(sink);
  MemoryRun run;
  run.outcome = renumber(reader, writer);
  run.flushed = writer.flush();
  run.copy = std::move(sink.text);
  return run;
}

// The pass over `input`, read `chunk` bytes at a time, by every engine this CPU runs: they must
// all make the same copy and end the same way, or this throws, naming the two that differ.
inline MemoryRun runPass(std::string_view input, std::size_t chunk = 65536) {
  std::optional<MemoryRun> first;
  std::string_view firstName;
  for (const PassEngine& engine : passEngines()) {
    if (!engine.runsHere()) continue;
    MemorySource source(input, chunk);
    MemoryRun run = renumberInMemory(source, engine.renumber);
    if (!first) {
      first = std::move(run);
      firstName = engine.name;
    } else if (run.copy != first->copy || run.flushed != first->flushed ||
               run.outcome.result != first->outcome.result ||
               run.outcome.groupNumber != first->outcome.groupNumber ||
               run.outcome.lineNumber != first->outcome.lineNumber) {
      throw std::logic_error("the " + std::string(firstName) + " and " + std::string(engine.name) +
                             " engines differ on an input of " + std::to_string(input.size()) +
                             " bytes read " + std::to_string(chunk) + " at a time");
    }
  }
  return std::move(*first);
}

// Plain lines of `size` bytes in all, none of which the pass changes, and how many lines they are.
struct PlainLines {
  std::string text;
  long long count = 0;
};
inline PlainLines plainLines(std::size_t size) {
  PlainLines lines;
  if (size % 100 != 0) {
    lines.text = std::string(size % 100 - 1, 'p') + "\n";
    ++lines.count;
  }
  for (; lines.text.size() < size; ++lines.count) lines.text += std::string(99, 'p') + "\n";
  return lines;
}

// `text` with every line feed turned into CR LF, as a board on DOS keeps its files.
inline std::string toCrLf(std::string_view text) {
  std::string converted;
  converted.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

// Hands out its bytes `chunk` at a time, then fails instead of reporting the end.
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(std::string_view bytes, std::size_t chunk = 65536)
      : bytes_(bytes, chunk) {}
  std::ptrdiff_t readSome(char* buffer, std::size_t capacity) override {
    if (const std::ptrdiff_t got = bytes_.readSome(buffer, capacity); got > 0) return got;
    ++failures;
    return -1;
  }
  int failures = 0;

 private:
  MemorySource bytes_;
};

}  // namespace tallyset
