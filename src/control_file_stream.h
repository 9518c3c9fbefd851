// The control-file text stream: how Tallyset sees the bytes of a control file and how it writes
// them back. Reading drops every carriage return and stops at the first Ctrl-Z (0x1A), and hands
// out the text in pieces of at most 255 bytes, each up to and including its line feed. Writing
// turns every line feed into CR LF. Both work in large blocks and never allocate per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallyset {

// Where the reader takes its bytes from: a file, or memory in tests and benchmarks.
class ByteSource {
 public:
  // Reads up to `capacity` bytes; returns how many, 0 at the end of the input, -1 on an error.
  virtual std::ptrdiff_t readSome(char* buffer, std::size_t capacity) = 0;

 protected:
  ~ByteSource() = default;
};

// Where the writer puts its bytes.
class ByteSink {
 public:
  // Writes all `size` bytes; false if any of them could not be written.
  virtual bool writeAll(const char* data, std::size_t size) = 0;

 protected:
  ~ByteSink() = default;
};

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

// A source over bytes in memory, handed out at most `chunk` bytes per read, as a file would.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes, std::size_t chunk = 65536)
      : bytes_(bytes), chunk_(chunk == 0 ? 1 : chunk) {}
  std::ptrdiff_t readSome(char* buffer, std::size_t capacity) override;

 private:
  std::string_view bytes_;
  std::size_t chunk_;
};

// A sink that collects everything written into a string.
class StringSink final : public ByteSink {
 public:
  bool writeAll(const char* data, std::size_t size) override {
    text.append(data, size);
    return true;
  }
  std::string text;
};

}  // namespace tallyset
