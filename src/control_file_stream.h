// The control-file text stream: how Tallyset sees the bytes of a control file and how it writes
// them back. Reading drops every carriage return and stops at the first Ctrl-Z (0x1A), and hands
// out the text in pieces of at most 255 bytes, each up to and including its line feed. Writing
// turns every line feed into CR LF. Both work in large blocks and never allocate per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "byte_stream.h"

namespace tallyset {

// The longest piece the reader hands out, line feed included.
inline constexpr std::size_t kMaxPieceLength = 255;

// Reads a control file as pieces of text.
//
// Besides piece by piece, the text can be taken a run of lines at a time where the file holds
// them in the form the writer writes: most lines of a board's control file pass through that way
// untouched, in one move.
class ControlFileReader {
 public:
  explicit ControlFileReader(ByteSource& source);

  // The next piece: the bytes up to and including the next line feed, at most kMaxPieceLength,
  // carriage returns dropped. Empty at the end of the input, or after a read error. Valid until
  // the next call to any member.
  std::string_view nextPiece();

  // Whole lines ahead, exactly as they stand in the file, each of which nextPiece would hand out
  // as one piece: at most kMaxPieceLength - 1 bytes, then CR LF, with no other CR and no Ctrl-Z.
  // Empty where the next line is not one of those, or in the middle of a line. Nothing is taken
  // until skipCrLfLines; valid until the next call to any member.
  struct CrLfLines {
    std::string_view text;
    std::int64_t count = 0;  // how many lines the text holds
  };
  CrLfLines peekCrLfLines();
  // Takes all the lines peekCrLfLines returned.
  void skipCrLfLines() { begin_ = linesEnd_; }

  // True once reading the source has failed; the input then ends early.
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  bool refill();
  std::string_view takePiece(char* start, std::size_t consumed, std::size_t length);
  std::string_view copyPiece();
  void findCrLfLines();

  ByteSource& source_;
  std::vector<char> buffer_;    // bytes as read; carriage returns are dropped as pieces are made
  std::vector<char> piece_;     // a piece put together without its carriage returns
  std::size_t begin_ = 0;       // first byte not yet taken
  std::size_t end_ = 0;         // one past the last byte read
  std::size_t linesEnd_ = 0;    // [begin_, linesEnd_) holds only lines as peekCrLfLines wants them
  std::int64_t lineCount_ = 0;  // how many lines [begin_, linesEnd_) holds
  bool atLineStart_ = true;     // the last piece taken ended with a line feed
  bool ended_ = false;          // nothing more will come from the source
  bool failed_ = false;
};

// Writes text to a control file, each line feed as CR LF.
class ControlFileWriter {
 public:
  explicit ControlFileWriter(ByteSink& sink);

  // Queues `text`, turning each line feed into CR LF.
  void write(std::string_view text);
  // Queues one piece as the reader hands them out, or a line made like one: at most
  // kMaxPieceLength bytes, with a line feed at most at its end. Cheaper than write().
  void writePiece(std::string_view piece);
  // Queues text whose line feeds all stand after a CR already, as it is.
  void writeCrLfText(std::string_view text);
  // Hands everything queued to the sink; false if any write so far has failed.
  bool flush();
  // True once any write to the sink has failed; later text is dropped.
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  ByteSink& sink_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace tallyset
