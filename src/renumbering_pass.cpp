#include "renumbering_pass.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>

#include "byte_scan.h"
#include "marker_words.h"

// This file is built once for every CPU of the build's kind, over the scan of its own vector
// type, and on x86-64 twice more: for the CPUs that have AVX2 and BMI1 (TALLYSET_AVX2_ENGINE),
// over the scan of 32-byte vectors, and for those that also have AVX-512's byte compress
// (TALLYSET_AVX512_ENGINE), over the same vectors with their copy made by it. Each build keeps its
// code in a namespace of its own, so that the linker never takes a function compiled for a wider
// vector for one that every CPU must run.
#if defined(TALLYSET_AVX512_ENGINE)
#define TALLYSET_ENGINE engine_avx512
#elif defined(TALLYSET_AVX2_ENGINE)
#define TALLYSET_ENGINE engine_avx2
#else
#define TALLYSET_ENGINE engine_native
#endif

namespace tallyset::TALLYSET_ENGINE {
namespace {

#if defined(TALLYSET_AVX512_ENGINE)
using Vector = scan::Avx512Vector;
#elif defined(TALLYSET_AVX2_ENGINE)
using Vector = scan::Avx2Vector;
#else
using Vector = scan::NativeVector;
#endif

// The word before kAreaWord in each area keyword.
constexpr std::string_view kMsgWord =
    kMsgAreaKeyword.substr(0, kMsgAreaKeyword.size() - kAreaWord.size());
constexpr std::string_view kFileWord =
    kFileAreaKeyword.substr(0, kFileAreaKeyword.size() - kAreaWord.size());
// kMsgWord and the first byte of kAreaWord after it.
constexpr std::string_view kMsgWordAndArea = kMsgAreaKeyword.substr(0, kMsgWord.size() + 1);
// White space as the number reader skips it: blank, tab, line feed, vertical tab, form feed, CR.
bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// Whether `word` stands in `text` at `at`, which is at most its size. Where `kLineEnds`, a CR or
// line feed follows the text, and the bytes after it may be read, as they do after a short line
// the pass takes whole: a word that runs past the end meets that byte, which no word holds, so
// that the room left is not tested. Callgrind counts 4% fewer instructions on short LF lines so,
// 5.5% on group lines, 1% on CR LF areas.
static_assert(kAreaWord.find_first_of("\r\n") == std::string_view::npos &&
              kDirective.find_first_of("\r\n") == std::string_view::npos &&
              kMsgAreaKeyword.find_first_of("\r\n") == std::string_view::npos &&
              kFileAreaKeyword.find_first_of("\r\n") == std::string_view::npos);
template <bool kLineEnds = false>
bool holdsAt(std::string_view text, std::size_t at, std::string_view word) {
  return (kLineEnds || word.size() <= text.size() - at) &&
         std::memcmp(text.data() + at, word.data(), word.size()) == 0;
}
// Whether `word` ends in `text` at `end`, which is at most its size, so that only the room before
// `end` is tested: callgrind counts 6% fewer instructions on short LF lines so, 5% on long
// keywords, than with holdsAt's test of the room after it as well.
bool endsAt(std::string_view text, std::size_t end, std::string_view word) {
  return end >= word.size() &&
         std::memcmp(text.data() + end - word.size(), word.data(), word.size()) == 0;
}

// Where the first word of `text` starts, after the blanks and tabs, and a byte-order mark before
// them if `startsInput`.
inline std::size_t firstWordOf(std::string_view text, bool startsInput) {
  std::size_t word = startsInput && text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  // Eight blanks at a time where a line is indented, as the settings of an area are: callgrind
  // counts 3% fewer instructions on area files with it. The same blanks are passed over, eight by
  // eight and then one by one.
  static constexpr std::string_view kEightBlanks = "        ";
  if (word < text.size() && text[word] == ' ') {
    while (holdsAt(text, word, kEightBlanks)) word += kEightBlanks.size();
  }
  while (word < text.size() && isBlankOrTab(text[word])) ++word;
  return word;
}

// The markers a piece holds, as far as they change its kind (the search may stop at an end
// marker); a bit for each kind, so that they stay in one register: callgrind counts 4% fewer
// instructions on short LF lines, 5% on group lines, than with a flag of its own for each kind.
struct Markers {
  static constexpr unsigned kEndMarker = 1;
  static constexpr unsigned kAreaKeyword = 2;
  static constexpr unsigned kDirective = 4;
  unsigned found = 0;
  [[nodiscard]] bool endMarker() const { return (found & kEndMarker) != 0; }
  // An area keyword and no end marker, both bits tested at once: callgrind counts 7% fewer
  // instructions on short LF lines so, 8% on group lines, 2% on CR LF areas, than with each bit
  // tested on its own.
  [[nodiscard]] bool areaKeywordAlone() const {
    return (found & (kAreaKeyword | kEndMarker)) == kAreaKeyword;
  }
};

// Looks for a marker at `at`, a place where one may begin, and notes it in `found`; returns where
// the next may begin, past the marker if there is one. Each area keyword ends in kAreaWord, so the
// words before each kAreaWord tell whether it is one, and whether an end marker. A word found is
// stepped over whole: neither holds the first byte of either after its own (marker_words.h checks
// this), so no marker begins inside one.
template <bool kLineEnds>
inline std::size_t lookAtPlace(std::string_view text, std::size_t at, Markers& found) {
  // Each place is compared with kAreaWord whole, not its first byte first, which gives the same
  // answer: callgrind counts 1.3% fewer instructions on short LF lines so, 0.6% on CR LF areas,
  // 2% on short LF lines with the engine for every x86-64 CPU.
  if (holdsAt<kLineEnds>(text, at, kAreaWord)) {
    // kMsgWord is compared with the first byte of kAreaWord after it, known to be there, in one
    // compare of four bytes, not of two and one: callgrind counts 12% fewer instructions on short
    // LF lines so, 4% on group lines.
    const std::size_t before = endsAt(text, at, kFileWord)             ? kFileWord.size()
                               : endsAt(text, at + 1, kMsgWordAndArea) ? kMsgWord.size()
                                                                       : 0;
    if (before != 0) {
      found.found |=
          Markers::kAreaKeyword | (endsAt(text, at - before, kEndWord) ? Markers::kEndMarker : 0U);
    }
    return at + kAreaWord.size();
  }
  // Any other place is compared with the directive whole too, its first byte with the rest:
  // callgrind counts 5% fewer instructions on group lines so, 2% on short LF lines.
  if (holdsAt<kLineEnds>(text, at, kDirective)) {
    found.found |= Markers::kDirective;
    return at + kDirective.size();
  }
  return at + 1;
}

// markersIn for the places from `at` on, before `to`.
template <bool kLineEnds>
inline Markers markersFrom(std::string_view text, std::size_t at, std::size_t to, Markers found) {
  for (;;) {
    at += scan::firstPlace<Vector>(text.data() + at, to - at);
    if (at >= to) return found;
    at = lookAtPlace<kLineEnds>(text, at, found);
    if (at >= to || found.endMarker()) return found;
  }
}

// The markers of `text`, which begin only from `from` and before `to`, the first and one past the
// last place where one may. The first place is looked at before any search for more: most lines
// that hold a marker hold one, and they are then left without that loop and its vectors. Callgrind
// counts 9% fewer instructions on group lines so, 7% on short LF lines, and 1% more on long lines
// with many markers, than with one loop over all the places. The loop ends at an end marker,
// which makes the line an end line whatever else it holds (see classify), so that the markers
// after it would change nothing: callgrind counts 11% fewer instructions on long lines with many
// markers so. Testing the first place's marker too costs the SSE2 engine 7% on short LF lines.
template <bool kLineEnds>
inline Markers markersIn(std::string_view text, std::size_t from, std::size_t to) {
  Markers found;
  if (from < to) {
    const std::size_t next = lookAtPlace<kLineEnds>(text, from, found);
    if (next < to) return markersFrom<kLineEnds>(text, next, to, found);
  }
  return found;
}

// What the first byte of a line tells of it: kIndented for a blank or tab, before its first
// word; otherwise the state of a line whose first word starts with it, a comment after '%' or
// ';'. Looked up, where the tests of firstWordOf and the choice of a state cost more: callgrind
// counts 7% fewer instructions on short LF lines so, 9% on group lines.
constexpr std::uint8_t kIndented = 3;
static_assert(kIndented != static_cast<std::uint8_t>(CommentState::Undecided) &&
              kIndented != static_cast<std::uint8_t>(CommentState::Comment) &&
              kIndented != static_cast<std::uint8_t>(CommentState::NotComment));
constexpr std::array<std::uint8_t, 256> kClassOfFirstByte = [] {
  std::array<std::uint8_t, 256> classes{};
  classes.fill(static_cast<std::uint8_t>(CommentState::NotComment));
  classes['%'] = static_cast<std::uint8_t>(CommentState::Comment);
  classes[';'] = static_cast<std::uint8_t>(CommentState::Comment);
  classes[' '] = kIndented;
  classes['\t'] = kIndented;
  return classes;
}();

// Where the first word of `text` starts, and the state of its line from there: the blanks and tabs
// before it decide a line not yet decided. Most lines start with it, and the class of their first
// byte says so.
// Only classify reads them, and cppcheck does not look into a function template.
struct FirstWord {
  // cppcheck-suppress unusedStructMember
  std::size_t at;
  // cppcheck-suppress unusedStructMember
  CommentState line;
};
inline FirstWord firstWordState(std::string_view text, CommentState before, bool startsInput) {
  const std::uint8_t lead =
      text.empty() ? kIndented : kClassOfFirstByte[static_cast<std::uint8_t>(text[0])];
  if (lead != kIndented && !startsInput) {
    return {0, before == CommentState::Undecided ? static_cast<CommentState>(lead) : before};
  }
  const std::size_t word = firstWordOf(text, startsInput);
  if (before == CommentState::Undecided && word < text.size()) {
    return {word,
            static_cast<CommentState>(kClassOfFirstByte[static_cast<std::uint8_t>(text[word])])};
  }
  return {word, before};
}

// The kind of `text`, a piece without its line feed, as classifyPiece gives it. Markers begin in
// it only from `from` and before `to`, the first and one past the last place where the scan found
// that one may. The first word is looked for first only where the markers hold an area keyword,
// which a header opens with; elsewhere the state of the line is only for a caller that wants it,
// and the pass takes a short line without it. Callgrind counts 7% fewer instructions on group
// lines so, 3% on CR LF areas, and 1% more on short LF lines. With `kLineEnds`, a CR or line feed
// follows the text, as holdsAt takes it.
template <bool kLineEnds = false>
inline PieceKind classify(std::string_view text, std::size_t from, std::size_t to,
                          CommentState before, bool startsInput) {
  const Markers markers = markersIn<kLineEnds>(text, from, to);
  if (markers.areaKeywordAlone()) {
    // A header opens with its keyword as a word of its own; a comment never is one. A line that
    // names an area anywhere but at its start is copied, and so is a directive on it.
    const FirstWord first = firstWordState(text, before, startsInput);
    const auto kindAt = [text, line = first.line](std::size_t word) -> PieceKind {
      const auto opens = [text, word](std::string_view keyword) {
        const std::size_t end = word + keyword.size();
        return holdsAt<kLineEnds>(text, word, keyword) &&
               (end == text.size() || isBlankOrTab(text[end]));
      };
      if (opens(kMsgAreaKeyword)) return {LineKind::MsgAreaHeader, line};
      if (opens(kFileAreaKeyword)) return {LineKind::FileAreaHeader, line};
      return {LineKind::PlainLine, line};
    };
    if (first.line == CommentState::Comment) return {LineKind::PlainLine, first.line};
    // Where a CR or line feed follows the line, the same test is built apart for a word at its
    // start, where most headers have it, so that the compiler knows that place: callgrind counts
    // 1.3% fewer instructions on short LF lines so with the AVX2 engine, 1% with the engine for
    // every x86-64 CPU.
    if constexpr (kLineEnds) {
      if (first.at == 0) return kindAt(0);
    }
    return kindAt(first.at);
  }
  const CommentState line = firstWordState(text, before, startsInput).line;
  // A directive alone makes a group line; an end marker makes an end line, whatever else the line
  // holds. The directive is tested first, as the one marker found: callgrind counts 7% fewer
  // instructions on group lines so, 3% on short LF lines, than with the end marker tested first.
  if (markers.found == Markers::kDirective) return {LineKind::GroupDirective, line};
  return {markers.endMarker() ? LineKind::EndLine : LineKind::PlainLine, line};
}

// Reads an optionally signed decimal number after leading white space, from `at` to `end`. The
// digits gather in 32 bits that wrap, and the result is their low 16 bits, so 65535 reads as -1
// and 65536 as 0.
std::int16_t readNumber(const char* at, const char* end) {
  while (at != end && isWhiteSpace(*at)) ++at;
  bool negative = false;
  if (at != end && (*at == '+' || *at == '-')) {
    negative = *at == '-';
    ++at;
  }
  std::uint32_t value = 0;
  for (; at != end; ++at) {
    const auto digit = static_cast<std::uint8_t>(*at - '0');
    if (digit > 9) break;
    value = value * 10U + digit;
  }
  if (negative) value = 0U - value;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFU));
}

// The number a group line names: after its last blank, white space at the end of the line not
// counted; with no such blank, right after the directive keyword, as after a tab.
inline std::int16_t groupNumber(std::string_view line) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* body = end;
  const auto digitAt = [](const char* at) { return static_cast<std::uint8_t>(*at - '0'); };
  // Going back over the digits before the white space, their number gathers as readNumber would
  // gather it: the same sum of each digit times its power of ten, in 32 bits that wrap. The first
  // few go with their powers known when built, where the line has room for them: callgrind
  // counts 6% fewer instructions on group lines so. Where a byte not a digit ends them, that byte
  // is not looked at again as a digit: 7% fewer again.
  static constexpr std::array<std::uint32_t, 6> kPowersOfTen = {1, 10, 100, 1000, 10000, 100000};
  constexpr std::size_t kQuickDigits = kPowersOfTen.size() - 1;
  bool quick = line.size() >= kQuickDigits;  // whether the line has room for them
  // Most group lines end in their number: white space is looked for only where they do not.
  // Callgrind counts 7% fewer instructions on group lines so. Where it is not looked for, the
  // room for the first digits is the line's, known before: 2% fewer again.
  if (!quick || digitAt(body - 1) > 9) {
    while (body != begin && isWhiteSpace(body[-1])) --body;
    quick = body - begin >= static_cast<std::ptrdiff_t>(kQuickDigits);
  }
  std::uint32_t value = 0;
  std::uint32_t scale = 1;
  bool more = true;  // whether digits may come before `body`
  if (quick) {
    std::size_t taken = 0;
#pragma GCC unroll 5
    for (; taken < kQuickDigits; ++taken) {
      const std::uint8_t digit = digitAt(body - 1 - static_cast<std::ptrdiff_t>(taken));
      if (digit > 9) break;
      value += digit * kPowersOfTen[taken];
    }
    body -= taken;
    scale = kPowersOfTen[taken];
    more = taken == kQuickDigits;
  }
  for (; more && body != begin && digitAt(body - 1) <= 9; --body) {
    value += static_cast<std::uint32_t>(body[-1] - '0') * scale;
    scale *= 10U;
  }
  if (body != begin && body[-1] == ' ') {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFU));
  }
  for (; body != begin; --body) {
    if (body[-1] == ' ') return readNumber(body, end);
  }
  const std::size_t keyword = line.find(kDirective);
  if (keyword == std::string_view::npos) return 0;
  return readNumber(begin + keyword + kDirective.size(), end);
}

// The number the next header gets, as it is written there with the CR LF after it. Counting on in
// its digits costs a few instructions where writing the number anew costs dozens, and a file of
// many areas has a header every few lines: callgrind counts 13% fewer instructions on short header
// lines so. The digits are those the number would be written with.
class NumberText {
 public:
  // Room for "-32768" and CR LF.
  static constexpr std::size_t kBytes = 8;

  [[nodiscard]] std::int16_t value() const { return value_; }

  // The digits, a leading "-" if negative, and CR LF, at the start of kBytes bytes; and how many
  // they are.
  const char* text() {
    if (size_ == 0) write();
    return bytes();
  }
  [[nodiscard]] std::size_t size() const { return size_; }

  // A group line sets the count; the text is written only when a header needs it, as a file may
  // hold many group lines to a header.
  void set(std::int16_t number) {
    value_ = number;
    size_ = 0;
  }

  // Adds one, going on from 32767 at -32768 as the board's 16-bit numbers do. Comes only after
  // text(), for the header that took the number. Below zero the digits count down: a count that
  // has gone round spends as many headers there as above it. Where only the last digit changes,
  // as it does nine times in ten, the text is a word and the change one add, worked out before
  // with the first value that changes more: callgrind counts 2.4% fewer instructions on short LF
  // lines so, 2.7% with the engine for every x86-64 CPU, than with the digits looked at each
  // time. That value is compared with the count, not a count of the steps kept beside it: 0.3%
  // fewer again, and 1% on group lines, as first measured.
  void countOn() {
    ++value_;
    if (value_ != slowValue_) {
      word_ += lastDigitStep_;
      return;
    }
    if (value_ == INT16_MIN || value_ == 0) return set(value_);  // gone round, or up to zero
    char* const digits = bytes();
    std::size_t at = size_ - 3;  // the last digit
    if (value_ < 0) {
      while (digits[at] == '0') digits[at--] = '9';
      --digits[at];
      if (at == 1 && digits[1] == '0') return set(value_);  // one digit fewer
    } else {
      while (digits[at] == '9') {
        digits[at] = '0';
        if (at == 0) return set(value_);  // one digit more
        --at;
      }
      ++digits[at];
    }
    planSteps();
  }

 private:
  char* bytes() { return reinterpret_cast<char*>(&word_); }

  void write() {
    char* const end = std::to_chars(bytes(), bytes() + kBytes, value_).ptr;
    end[0] = '\r';
    end[1] = '\n';
    size_ = static_cast<std::size_t>(end - bytes()) + 2;
    planSteps();
  }

  // How many of the next counts change only the last digit, and how: one up, or one down below
  // zero, short of a digit going round, a number one digit shorter, and the ends of the range.
  void planSteps() {
    static_assert(sizeof lastDigitStep_ == kBytes);
    const std::size_t last = size_ - 3;
    const int digit = bytes()[last] - '0';
    int steps = 0;
    if (value_ >= 0) {
      steps = std::min(9 - digit, INT16_MAX - static_cast<int>(value_));
    } else {
      steps = last > 1 ? digit : digit - 1;  // "-1" goes to "0"
    }
    slowValue_ = static_cast<std::int16_t>(value_ + steps + 1);
    std::array<char, kBytes> unit{};
    unit[last] = 1;
    std::memcpy(&lastDigitStep_, unit.data(), kBytes);
    if (value_ < 0) lastDigitStep_ = 0 - lastDigitStep_;
  }

  std::uint64_t word_ = 0;           // the text, kBytes bytes
  std::uint64_t lastDigitStep_ = 0;  // added to word_ to count on in the last digit
  std::int16_t slowValue_ = 0;       // the first value that changes more than the last digit
  std::size_t size_ = 0;             // 0 until the text is written
  std::int16_t value_ = 0;
};

// Copies `size` bytes from `from` to `to` a vector at a time: reads and writes up to a vector less
// one byte beyond them, which the reader's and writer's buffers have room for.
void copyBytes(char* to, const char* from, std::size_t size) {
  static_assert(Vector::kBytes <= scan::kScanSlack);
  for (std::size_t at = 0; at < size; at += Vector::kBytes) {
    Vector::load(from + at).storeTo(to + at);
  }
}

// What the scan sees in kWideWindowBytes bytes: two of its windows joined, the first byte lowest.
// Most lines that hold a marker, and the lines near them, are shorter than that.
constexpr std::size_t kWideWindowBytes = 64;
struct WideWindow {
  std::uint64_t feeds;
  std::uint64_t places;
  std::uint64_t unlike;
};
WideWindow joinWindows(const scan::Window& low, const scan::Window& high) {
  const auto join = [](std::uint32_t a, std::uint32_t b) { return a | std::uint64_t{b} << 32; };
  return {join(low.feeds, high.feeds), join(low.places, high.places),
          join(low.unlike, high.unlike)};
}
// The bits of the first `n` bytes, of up to 64.
std::uint64_t firstBytes64(std::size_t n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}
unsigned firstBit64(std::uint64_t m) { return static_cast<unsigned>(__builtin_ctzll(m)); }
unsigned lastBit64(std::uint64_t m) { return 63U - static_cast<unsigned>(__builtin_clzll(m)); }

// A piece as the pass takes it.
struct Piece {
  std::string_view text;  // its bytes, CRs dropped, without its line feed
  bool endsLine;          // whether a line feed ended it
  std::size_t next;       // where the bytes after it start
  std::size_t place;      // the first place in `text` where a marker may begin, or its size
};

// What a look for the piece at some place found.
enum class Found { Piece, NeedMore, Nothing };

// How far the pass went through a line: to the start of the next, or not to the end of the bytes
// read, where a piece of it is not whole.
struct LineTaken {
  std::size_t next;    // where the next line, or the piece not whole, starts
  CommentState state;  // of the line at `next`
  bool whole;
};

// One pass over a file: the running count, where the bytes read so far stand, and what is known
// of the line going on at the front of the next block.
class Pass {
 public:
  Pass(ControlFileReader& input, ControlFileWriter& output) : input_(input), output_(output) {}

  PassOutcome run() {
    std::size_t kept = 0;
    for (;;) {
      const bool more = input_.refill(kept);
      kept = renumberBlock(!more);
      if (stopped_.result != PassResult::Completed) return stopped_;
      if (!more) return {input_.failed() ? PassResult::ReadError : PassResult::Completed};
    }
  }

 private:
  // Renumbers the block the reader holds, all of it if it runs to the `endOfInput`; otherwise the
  // piece that is not whole at its end is put at its front, CRs dropped, and its size returned.
  // The scan stops only where a marker may begin and at the end of a long line; the lines
  // between go to the copy in stretches, as they are when they are as the copy has them.
  std::size_t renumberBlock(bool endOfInput) {
    data_ = input_.data();
    end_ = input_.size();
    endOfInput_ = endOfInput;
    // Each byte scanned is looked at with the one after it, which must have been read.
    const std::size_t scanEnd = endOfInput || end_ == 0 ? end_ : end_ - 1;
    std::size_t copied = 0;     // bytes before this are in the copy
    std::size_t lineStart = 0;  // of the line the pass has come to, piece number line_
    CommentState state = frontState_;
    // Only the line at the front of the block may start the input: every step of the loop that
    // passes a byte moves lineStart on. Worked out where it is asked for, not held in a variable
    // of the loop, whose register GCC otherwise saves and loads again around each window of
    // takeShortLines: callgrind counts 2% fewer instructions on CR LF areas so, 1% on LF areas
    // and with stray CRs.
    const auto startsInputAt = [this](std::size_t at) { return at == 0 && atInputStart_; };
    bool plain = true;  // the bytes from `copied` on are as the copy has them
    for (;;) {
      const scan::Stop stop =
          scan::findStop<Vector>(data_, lineStart, scanEnd, lineStart, kMaxPieceLength);
      plain = plain && stop.plain;
      if (stop.lineFeeds > 0) {
        line_ += stop.lineFeeds;
        lineStart = stop.lineStart;
        state = CommentState::Undecided;
      }
      if (stop.kind == scan::StopKind::End) break;
      if (stop.kind == scan::StopKind::LongLine) {
        countLongLine(lineStart, stop.at, stop.plain);
        lineStart = stop.at + 1;
        state = CommentState::Undecided;
        continue;
      }
      if (state == CommentState::Undecided && !startsInputAt(lineStart)) {
        const std::size_t next = takeShortLines(lineStart, scanEnd, copied, plain);
        if (stopped_.result != PassResult::Completed) return 0;
        if (next != lineStart) {
          lineStart = next;
          continue;
        }
      }
      copyStretch(copied, lineStart, plain);
      const LineTaken taken = takeLine(lineStart, state, startsInputAt(lineStart));
      if (stopped_.result != PassResult::Completed) return 0;
      lineStart = copied = taken.next;
      state = taken.state;
      plain = true;
      if (!taken.whole) return keep(lineStart, state, false);
    }
    copyStretch(copied, lineStart, plain);
    return takeRest(lineStart, state, startsInputAt(lineStart));
  }

  // Counts the pieces of the line from `lineStart` to its line feed at `feed`, in which no marker
  // may begin: CRs are not counted. Where the scan found its bytes `plain`, its one CR is the one
  // before its line feed, and they are not counted again: callgrind counts 32% fewer instructions
  // on lines over 255 bytes with CR LF so.
  void countLongLine(std::size_t lineStart, std::size_t feed, bool plain) {
    const std::size_t crs = plain ? 1 : scan::countCrs<Vector>(data_, lineStart, feed);
    const std::size_t bytes = feed + 1 - lineStart - crs;
    line_ += static_cast<std::int64_t>((bytes + kMaxPieceLength - 1) / kMaxPieceLength);
  }

  // Takes the lines from `at` that the scan did not reach, and the line it ended in, to the end
  // of the block; returns what keep() keeps of it.
  std::size_t takeRest(std::size_t at, CommentState state, bool startsInput) {
    for (;;) {
      const LineTaken taken = takeLine(at, state, startsInput);
      if (stopped_.result != PassResult::Completed) return 0;
      if (taken.next != at) startsInput = false;
      at = taken.next;
      state = taken.state;
      if (!taken.whole || at == end_) return keep(at, state, startsInput);
    }
  }

  // Takes the lines from `at`, the start of a line where the scan found a place where a marker
  // may begin, that end within the 64 bytes from there, from one look at those bytes: most lines
  // that hold a marker are short, and so are the lines near them. Callgrind counts 48% fewer
  // instructions on short LF lines with it than with every such line taken by takeLine, 65% on
  // group lines, 22% on CR LF areas. Goes on 64 bytes at a time while the next 32 hold such a
  // place, so that a run of short marker lines costs no new search: 12% fewer on short LF lines,
  // 18% on group lines, 2% more on areas. The lines are the same lines, taken by the same code. A
  // line with such a place is classified; only a header leaves the stretch from `copied` still to
  // be copied, which `plain` says is as the copy has it. Returns where the lines taken end: `at` if
  // the first is not whole in those bytes or the 32 after them.
  std::size_t takeShortLines(std::size_t at, std::size_t scanEnd, std::size_t& copied,
                             bool& plain) {
    WideWindow window = joinWindows(scan::detail::windowAt<Vector>(data_ + at),
                                    scan::detail::windowAt<Vector>(data_ + at + 32));
    for (;;) {
      const std::uint64_t valid = firstBytes64(std::min(kWideWindowBytes, scanEnd - at));
      std::uint64_t feeds = window.feeds & valid;
      // A line with no place is only counted. The places of a line are picked out by its own
      // bits, not cleared as the lines are taken: callgrind counts 5% fewer instructions on group
      // lines so.
      const std::uint64_t places = window.places & valid;
      // The bytes unlike the copy's; those of the lines before `copied` are cleared at a header,
      // but for its line feed's, so that what is left of them in the lines taken is since
      // `copied`: callgrind counts 3% fewer instructions on group lines so, 2% on short LF lines,
      // than with a mask of the lines before `copied` beside them.
      std::uint64_t unlike = window.unlike;
      std::uint64_t taken = 0;  // the bits of the lines taken, line feeds and all
      // A line's bits clear the line feeds left, and its own bits are those not taken: each of
      // these is one BMI1 instruction on the AVX2 engine, where callgrind counts 3.3% fewer
      // instructions on short LF lines so, 1.8% on group lines, than with its line feed cleared
      // on its own and the bits taken toggled off. The engine for every x86-64 CPU, without
      // BMI1, counts 1.8% more on short LF lines.
      std::uint64_t line = 0;
      for (; feeds != 0; feeds &= ~line) {
        line = feeds ^ (feeds - 1);               // its bits and those before it
        const std::uint64_t own = line & ~taken;  // its own bits
        if ((places & own) != 0) {
          const unsigned pos = firstBit64(own);  // where it starts
          const unsigned feed = firstBit64(feeds);
          const ShortLine marked = shortLine(data_ + at + pos, feed - pos,
                                             crsIn(unlike & own, line), (places & own) >> pos);
          const std::string_view text = marked.text;
          const LineKind kind =
              classify<true>(text, marked.from, marked.to, CommentState::Undecided, false).kind;
          if (kind == LineKind::MsgAreaHeader || kind == LineKind::FileAreaHeader) {
            copyStretch(copied, at + pos, plain && (unlike & taken) == 0);
            writeHeader(kind);
            nextNumber_.countOn();
            // The byte after the line feed counted from the line feed in 32 bits: GCC otherwise
            // works out at + 1 before the lines, for this rare step, and keeps it on the stack
            // for each window. Callgrind counts 1% fewer instructions on group lines so.
            copied = at + (feed + 1U);
            // Whether the stretch from `copied` starts with a line feed, which the copy would not
            // have as it is, stays in the bit of the header's own line feed, kept in `unlike`:
            // callgrind counts 1% fewer instructions on short LF lines so, 1% on group lines,
            // than with that byte looked at.
            plain = true;
            unlike &= ~(line >> 1);
          } else if (kind == LineKind::GroupDirective && !followGroup(text)) {
            // The copy ends with this line, its own CRs and line feed as they are or not.
            copyStretch(copied, at + feed + 1, plain && (unlike & line >> 1) == 0);
            return at + feed + 1;
          }
        }
        ++line_;
        taken = line;
      }
      // The CRs and line feeds of the lines taken since `copied`, and the line feed that may
      // start the next line, as they are or not.
      plain = plain && (unlike & taken) == 0;
      const auto pos = static_cast<std::size_t>(std::bit_width(taken));
      if (pos == 0) {
        const std::size_t next = takeLongerLine(at, window.places, unlike, scanEnd, copied, plain);
        if (next == at || stopped_.result != PassResult::Completed) return next;
        at = next;
      } else {
        at += pos;
      }
      if (!lookOn(at, scanEnd, window)) return at;
    }
  }

  // Looks at the 64 bytes from `at` for takeShortLines, into `window`; false where the first 32
  // of them hold no place where a marker may begin, which the scan passes over faster, or there
  // are none to look at. A place past the bytes to look at, near the end of a block, counts as
  // one here, and the lines there are taken as far as those bytes go, as the scan would take
  // them: callgrind counts 0.5% fewer instructions on short LF lines so, 0.9% on group lines,
  // 0.8% on CR LF areas, 1.8% on short LF lines with the engine for every x86-64 CPU, than with
  // those bytes cut off first.
  bool lookOn(std::size_t at, std::size_t scanEnd, WideWindow& window) {
    if (at >= scanEnd) return false;
    const scan::Window next = scan::detail::windowAt<Vector>(data_ + at);
    if (next.places == 0) return false;
    window = joinWindows(next, scan::detail::windowAt<Vector>(data_ + at + 32));
    return true;
  }

  // Whether a short line holds a CR other than one right before its line feed, from `odd`, the
  // bits of its own bytes unlike the copy's, and `line`, its bits and those before it: an odd
  // byte whose bit, two bytes on, is still in the line comes before the byte before its line
  // feed. `odd` is moved on, not `line` back: callgrind counts 0.7% fewer instructions on short
  // LF lines so, 0.9% on group lines.
  static bool crsIn(std::uint64_t odd, std::uint64_t line) { return (odd << 2 & line) != 0; }

  // A short line with a place where a marker may begin, without its line feed, and its places
  // as classify takes them.
  struct ShortLine {
    std::string_view text;
    std::size_t from;
    std::size_t to;
  };
  // The short line at `start` whose line feed comes `bytes` bytes on, with CRs in it other than
  // one right before the line feed if `crs`, and the places a bit of `places` marks, from its
  // start.
  ShortLine shortLine(const char* start, std::size_t bytes, bool crs, std::uint64_t places) {
    if (!crs) {
      // A line with a place has a byte before its line feed.
      const bool crLf = start[bytes - 1] == '\r';
      // `places` has a bit, so its first comes before one past its last. Told so, the compiler
      // leaves out classify's test for a line with no place: callgrind counts 1.8% fewer
      // instructions on group lines so, 1.3% on short LF lines.
      const std::size_t from = firstBit64(places);
      const std::size_t to = lastBit64(places) + 1;
      if (from >= to) __builtin_unreachable();
      // Nor is it empty without its CR, as its place is neither: told so too, the compiler leaves
      // out firstWordState's test for an empty line, 1% fewer on short LF lines.
      const std::size_t size = bytes - (crLf ? 1 : 0);
      if (size == 0) __builtin_unreachable();
      return {{start, size}, from, to};
    }
    return gatheredLine(start, bytes);
  }
  // The line at `start` whose line feed comes `bytes` bytes on, its bytes gathered without its CRs,
  // where a marker they split is whole again, and its places found anew. Without a line feed among
  // them, copyAsText only drops the CRs.
  ShortLine gatheredLine(const char* start, std::size_t bytes) {
    const std::size_t size = scan::copyAsText<Vector>(start, bytes, gathered_.data());
    gathered_[size] = '\n';
    return {{gathered_.data(), size}, scan::firstPlace<Vector>(gathered_.data(), size), size};
  }

  // takeShortLines for the line at `at`, when it goes on past the kWideWindowBytes bytes the
  // window told of, whose places and bytes unlike the copy are `seenPlaces` and `seenUnlike`: where
  // it ends within the 32 bytes after them, it is taken as a short line is, from one more look, and
  // where the next line starts is returned; otherwise `at`. Remarks on an area are often a little
  // longer than 64 bytes: callgrind counts 3% fewer instructions on CR LF areas with it, 4% with
  // stray CRs. It acts on the line as takeShortLines does, in a few lines of its own: one function
  // for both costs 7% more instructions on group lines.
  std::size_t takeLongerLine(std::size_t at, std::uint64_t seenPlaces, std::uint64_t seenUnlike,
                             std::size_t scanEnd, std::size_t& copied, bool& plain) {
    constexpr std::size_t seen = kWideWindowBytes;
    if (scanEnd - at <= seen) return at;
    const scan::Window more = scan::detail::windowAt<Vector>(data_ + at + seen);
    const std::uint32_t moreFeeds = more.feeds & scan::detail::firstBytes(scanEnd - at - seen);
    if (moreFeeds == 0) return at;
    const std::size_t feed = seen + scan::detail::firstBit(moreFeeds);
    const std::size_t inMore = feed - seen;  // its bytes in `more`, line feed not counted
    const std::uint64_t places = seenPlaces & firstBytes64(seen);
    const std::uint32_t morePlaces = more.places & scan::detail::firstBytes(inMore);
    // Its CRs and line feed as they are or not, and the line feed that may start the next line;
    // and the CRs other than one right before its line feed.
    const std::uint64_t seenOdd = seenUnlike & firstBytes64(seen);
    const bool odd = seenOdd != 0 || (more.unlike & scan::detail::firstBytes(inMore + 1)) != 0;
    const bool crs = (seenUnlike & firstBytes64(std::min(seen, feed - 1))) != 0 ||
                     (inMore >= 2 && (more.unlike & scan::detail::firstBytes(inMore - 1)) != 0);
    const bool crLf = data_[at + feed - 1] == '\r';
    const ShortLine marked =
        crs ? gatheredLine(data_ + at, feed)
            : ShortLine{
                  {data_ + at, feed - (crLf ? 1 : 0)},
                  places != 0 ? firstBit64(places) : seen + scan::detail::firstBit(morePlaces),
                  1 + (morePlaces != 0 ? seen + scan::detail::lastBit(morePlaces)
                                       : lastBit64(places))};
    const std::string_view text = marked.text;
    const LineKind kind =
        classify<true>(text, marked.from, marked.to, CommentState::Undecided, false).kind;
    if (kind == LineKind::MsgAreaHeader || kind == LineKind::FileAreaHeader) {
      copyStretch(copied, at, plain);
      writeHeader(kind);
      nextNumber_.countOn();
      copied = at + feed + 1;
      plain = data_[copied] != '\n';
    } else if (kind == LineKind::GroupDirective && !followGroup(text)) {
      // The copy ends with this line, its own CRs and line feed as they are or not.
      const bool lineOdd =
          crs || (feed > 0 && data_[at + feed - 1] != '\r');  // a line feed without its CR
      copyStretch(copied, at + feed + 1, plain && !lineOdd);
      return at + feed + 1;
    } else {
      plain = plain && !odd;
    }
    ++line_;
    return at + feed + 1;
  }

  // Follows a group line, number line_: the count moves to the number it names, or the pass stops
  // where that is below the count. False if it stops.
  bool followGroup(std::string_view line) {
    const std::int16_t group = groupNumber(line);
    if (nextNumber_.value() > group) {
      stopped_ = {PassResult::NumberingError, group, line_};
      return false;
    }
    nextNumber_.set(group);
    return true;
  }

  // Puts the bytes from `from` to the end of the block, a piece not yet whole, at its front with
  // their CRs dropped, and notes what is known of their line; returns how many they are. The
  // block changes from here on: the writer gives back the bytes of it that it still holds.
  std::size_t keep(std::size_t from, CommentState state, bool startsInput) {
    output_.giveBack();
    std::size_t kept = 0;
    for (std::size_t at = from; at < end_; ++at) {
      if (data_[at] != '\r') data_[kept++] = data_[at];
    }
    frontState_ = state;
    atInputStart_ = startsInput;
    return kept;
  }

  // Writes the bytes from `from` to `to` to the copy: as they are if `plain`, otherwise with their
  // CRs dropped and every line feed as CR LF.
  void copyStretch(std::size_t from, std::size_t to, bool plain) {
    if (plain) {
      output_.write(data_ + from, to - from);
      return;
    }
    // A stretch of at most a vector, as the lines between the headers of an LF file are, goes
    // here without the call and set-up of copyAsText, which cost more than the copy itself on
    // such stretches: callgrind counts 12% fewer instructions on short LF lines so.
    if (to - from <= Vector::kBytes) {
      char* const out = output_.room();
      char* const end = scan::copyVectorAsText<Vector>(
          data_ + from, scan::detail::firstBytes(to - from), to - from, out);
      output_.queueTo(end);
      return;
    }
    // A quarter of a block at a time; most stretches are short, and go at once. The writer then
    // hands the sink a block at a time, not up to twice that: measured with blocks of 64 KiB, on a
    // file of empty LF lines each write of two blocks spent about half as long again in the kernel
    // per byte, and the run took 1.08 to 1.23 times as long as the engine before this one; in
    // quarters it took 0.93 to 0.96 (bench/run_benchmark.sh -b, paired), in halves 1.06.
    for (; to - from > kBlockSize / 4; from += kBlockSize / 4) {
      output_.queue(scan::copyAsText<Vector>(data_ + from, kBlockSize / 4, output_.room()));
    }
    output_.queue(scan::copyAsText<Vector>(data_ + from, to - from, output_.room()));
  }

  // Takes the line, or the rest of the line, whose piece number line_ starts at `at`, its line in
  // the state `state`: each piece classified and written, a header replaced, a group line
  // followed. Stops at a group line below the count.
  LineTaken takeLine(std::size_t at, CommentState state, bool startsInput) {
    for (;;) {
      Piece piece{};
      const Found found = pieceAt(at, piece);
      if (found == Found::Nothing) return {end_, CommentState::Undecided, true};
      if (found == Found::NeedMore) return {at, state, false};
      const PieceKind kind = takePiece(piece, state, startsInput);
      if (stopped_.result != PassResult::Completed) return {piece.next, state, true};
      startsInput = false;
      at = piece.next;
      if (piece.endsLine) return {at, CommentState::Undecided, true};
      state = kind.line;
    }
  }

  // Classifies a piece, number line_, of a line in the state `state`, and writes it or the header
  // that replaces it; follows a group line, stopping at one below the count.
  PieceKind takePiece(const Piece& piece, CommentState state, bool startsInput) {
    const PieceKind kind = classify(piece.text, piece.place, piece.text.size(), state, startsInput);
    if (kind.kind == LineKind::MsgAreaHeader || kind.kind == LineKind::FileAreaHeader) {
      writeHeader(kind.kind);
      nextNumber_.countOn();
    } else {
      copyPiece(piece);
      if (kind.kind == LineKind::GroupDirective && !followGroup(piece.text)) return kind;
    }
    ++line_;
    return kind;
  }

  // Finds the piece that starts at `at`: up to its line feed, or cut where it reaches the longest a
  // piece may be, CRs not counted; and the first place in it where a marker may begin.
  Found pieceAt(std::size_t at, Piece& piece) {
    if (at == end_) return endOfInput_ ? Found::Nothing : Found::NeedMore;
    const std::size_t limit = std::min(end_, at + kMaxPieceLength);
    const scan::PieceScan scanned = scan::scanPiece<Vector>(data_, at, limit);
    const std::size_t end = scanned.end;
    piece.text = {data_ + at, end - at};
    piece.place = scanned.place - at;
    if (end < limit) {
      if (data_[end] == '\n') {
        piece.endsLine = true;
        piece.next = end + 1;
        return Found::Piece;
      }
      if (end + 1 < end_ && data_[end + 1] == '\n') {
        piece.endsLine = true;
        piece.next = end + 2;
        return Found::Piece;
      }
      return pieceWithCrs(at, piece);
    }
    if (end == at + kMaxPieceLength || endOfInput_) {
      piece.endsLine = false;
      piece.next = end;
      return Found::Piece;
    }
    return Found::NeedMore;
  }

  // pieceAt for a piece with CRs in it other than one right before its line feed: its bytes are
  // gathered without them, a run between two CRs at a time.
  Found pieceWithCrs(std::size_t at, Piece& piece) {
    std::size_t size = 0;
    while (at < end_ && size < kMaxPieceLength) {
      const std::size_t limit = std::min(end_, at + (kMaxPieceLength - size));
      const std::size_t end = scan::scanPiece<Vector>(data_, at, limit).end;
      // The room behind gathered_ takes what copyBytes writes past the run.
      copyBytes(gathered_.data() + size, data_ + at, end - at);
      size += end - at;
      if (end == limit) {
        at = end;
        break;
      }
      at = end + 1;
      if (data_[end] == '\n') {
        piece = {
            {gathered_.data(), size}, true, at, scan::firstPlace<Vector>(gathered_.data(), size)};
        return Found::Piece;
      }
    }
    if (size < kMaxPieceLength && !endOfInput_) return Found::NeedMore;
    if (size == 0) return Found::Nothing;
    piece = {{gathered_.data(), size}, false, at, scan::firstPlace<Vector>(gathered_.data(), size)};
    return Found::Piece;
  }

  // Writes a piece as it is, its line feed as CR LF.
  void copyPiece(const Piece& piece) {
    char* const to = output_.room();
    const std::size_t size = piece.text.size();
    copyBytes(to, piece.text.data(), size);
    to[size] = '\r';
    to[size + 1] = '\n';
    output_.queue(size + (piece.endsLine ? 2 : 0));
  }

  // Writes "<keyword> <number>" and CR LF, the header that replaces a whole header line.
  void writeHeader(LineKind kind) {
    char* const to = output_.room();
    // Each keyword copied with its own size, known when built: a store or two, where a size that
    // is one of two costs a loop.
    std::size_t size = kMsgAreaKeyword.size();
    if (kind == LineKind::FileAreaHeader) {
      std::memcpy(to, kFileAreaKeyword.data(), kFileAreaKeyword.size());
      size = kFileAreaKeyword.size();
    } else {
      std::memcpy(to, kMsgAreaKeyword.data(), kMsgAreaKeyword.size());
    }
    to[size] = ' ';
    std::memcpy(to + size + 1, nextNumber_.text(), NumberText::kBytes);
    output_.queueTo(to + size + 1 + nextNumber_.size());
  }

  ControlFileReader& input_;
  ControlFileWriter& output_;
  PassOutcome stopped_;  // where a numbering error stopped the pass
  NumberText nextNumber_;
  std::int64_t line_ = 1;  // the number of the piece the pass has come to
  // What is known of the piece at the front of the next block: the state of its line, and
  // whether it starts the input (where a byte-order mark counts as blanks).
  CommentState frontState_ = CommentState::Undecided;
  bool atInputStart_ = true;
  // The block the pass is in.
  char* data_ = nullptr;
  std::size_t end_ = 0;
  bool endOfInput_ = false;
  // A piece's bytes without its CRs, with room for the scan to read past them.
  std::array<char, kMaxPieceLength + scan::kScanSlack> gathered_{};
};

}  // namespace

PassOutcome renumber(ControlFileReader& input, ControlFileWriter& output) {
  return Pass(input, output).run();
}

}  // namespace tallyset::TALLYSET_ENGINE

#if !defined(TALLYSET_AVX2_ENGINE) && !defined(TALLYSET_AVX512_ENGINE)

namespace tallyset {

#if defined(TALLYSET_HAS_AVX2_ENGINE)
namespace engine_avx2 {
PassOutcome renumber(ControlFileReader& input, ControlFileWriter& output);
}
#endif
#if defined(TALLYSET_HAS_AVX512_ENGINE)
namespace engine_avx512 {
PassOutcome renumber(ControlFileReader& input, ControlFileWriter& output);
}
#endif

PieceKind classifyPiece(std::string_view piece, CommentState before, bool startsInput) {
  if (piece.ends_with('\n')) piece.remove_suffix(1);
  // The scan reads a little beyond the piece: a copy gives it the room.
  std::string bytes(piece);
  bytes.append(scan::kScanSlack, '\0');
  const std::string_view text(bytes.data(), piece.size());
  return engine_native::classify(text,
                                 scan::firstPlace<scan::NativeVector>(text.data(), text.size()),
                                 text.size(), before, startsInput);
}

std::int16_t parseGroupNumber(std::string_view line) { return engine_native::groupNumber(line); }

namespace {

bool everyCpuRuns() { return true; }
#if defined(TALLYSET_HAS_AVX2_ENGINE)
bool avx2Runs() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi"); }
#endif
#if defined(TALLYSET_HAS_AVX512_ENGINE)
// The runtime answers yes for an AVX-512 feature only where the system also saves the AVX-512
// registers.
bool avx512Runs() {
  return avx2Runs() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
}
#endif

constexpr std::array kEngines = {
#if defined(TALLYSET_HAS_AVX512_ENGINE)
    PassEngine{"AVX-512", avx512Runs, engine_avx512::renumber},
#endif
#if defined(TALLYSET_HAS_AVX2_ENGINE)
    PassEngine{"AVX2", avx2Runs, engine_avx2::renumber},
#endif
    PassEngine{"native", everyCpuRuns, engine_native::renumber},
};

}  // namespace

std::span<const PassEngine> passEngines() { return kEngines; }

PassOutcome renumberControlFile(ControlFileReader& input, ControlFileWriter& output) {
  // Chosen once: a CPU does not change its mind.
  static const PassEngine& engine = *std::find_if(kEngines.begin(), kEngines.end(),
                                                  [](const PassEngine& e) { return e.runsHere(); });
  return engine.renumber(input, output);
}

}  // namespace tallyset

#endif
