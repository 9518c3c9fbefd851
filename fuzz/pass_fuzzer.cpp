// Feeds arbitrary bytes to the renumbering pass and checks every byte of what it writes against a
// plain, line-at-a-time model of the rules, plus the invariants of the copy's line ends.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "control_file_stream.h"
#include "memory_stream.h"
#include "reference_group_number.h"
#include "renumbering_pass.h"

namespace {

using tallyset::PassResult;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool has(const std::string& text, const char* marker) {
  return text.find(marker) != std::string::npos;
}

struct Model {
  std::string output;  // with plain line feeds
  PassResult result = PassResult::Completed;
};

Model model(std::string_view bytes) {
  // The text as the board's tools see it: cut at Ctrl-Z, carriage returns gone.
  std::string text;
  for (const char c : bytes) {
    if (c == '\x1A') break;
    if (c != '\r') text += c;
  }
  // Pieces of at most 255 bytes, each ending at its line feed or where 255 bytes are reached.
  std::vector<std::string> pieces;
  std::string piece;
  for (const char c : text) {
    piece += c;
    if (c == '\n' || piece.size() == 255) {
      pieces.push_back(piece);
      piece.clear();
    }
  }
  if (!piece.empty()) pieces.push_back(piece);

  Model m;
  int count = 0;          // kept wide here and wrapped by hand
  std::string lineSoFar;  // the line a piece belongs to, up to and including the piece
  for (const std::string& p : pieces) {
    lineSoFar += p;
    // A comment line starts, after blanks and tabs, with % or ;.
    const std::size_t first = lineSoFar.find_first_not_of(" \t");
    const bool comment =
        first != std::string::npos && (lineSoFar[first] == '%' || lineSoFar[first] == ';');
    if (has(p, "End FileArea") || has(p, "End MsgArea")) {
      m.output += p;
    } else if ((has(p, "FileArea") || has(p, "MsgArea")) && !comment) {
      m.output += has(p, "FileArea") ? "FileArea " : "MsgArea ";
      m.output += std::to_string(count) + "\n";
      count = count == 32767 ? -32768 : count + 1;
    } else if (has(p, "%#tallyset") && !has(p, "FileArea") && !has(p, "MsgArea")) {
      m.output += p;
      const int value = tallyset::fuzz::referenceGroupNumber(p);
      if (count > value) {
        m.result = PassResult::NumberingError;
        return m;
      }
      count = value;
    } else {
      m.output += p;
    }
    if (p.back() == '\n') lineSoFar.clear();
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte also picks how many bytes each read gets, so that block edges fall anywhere,
  // and whether line feeds become CR LF, as in most boards' files, so that runs of whole lines
  // are taken at once.
  const std::size_t chunk = size == 0 || data[0] % 4 == 0 ? 65536 : 1 + data[0] % 61;
  std::string crlf;
  if (size > 0 && (data[0] & 0x80) != 0) {
    for (const char c : bytes) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    bytes = crlf;
  }
  tallyset::MemorySource source(bytes, chunk);
  tallyset::ControlFileReader reader(source);
  tallyset::StringSink sink;
  tallyset::ControlFileWriter writer(sink);
  const PassResult result = tallyset::renumberControlFile(reader, writer).result;
  check(writer.flush(), "writing to memory cannot fail");
  check(result != PassResult::ReadError, "reading memory cannot fail");

  // Every CR is followed by a line feed, and every line feed follows a CR.
  const std::string& written = sink.text;
  std::string plain;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\r') {
      check(i + 1 < written.size() && written[i + 1] == '\n', "CR without its line feed");
      continue;
    }
    if (written[i] == '\n') check(i > 0 && written[i - 1] == '\r', "line feed without CR");
    plain += written[i];
  }

  const Model expected = model(bytes);
  check(result == expected.result, "pass result differs from the model");
  check(plain == expected.output, "output differs from the model");
  return 0;
}
