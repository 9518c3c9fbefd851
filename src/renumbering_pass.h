// The renumbering pass: copies a control file line by line, giving every area header the next
// number of a running count and letting group directives move the count forward.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "control_file_stream.h"

namespace tallyset {

// What a piece of a control file is to the pass.
enum class LineKind { EndLine, FileAreaHeader, MsgAreaHeader, GroupDirective, PlainLine };

// How a pass ended.
enum class PassResult { Completed, NumberingError, ReadError };

// How a pass ended and, after a numbering error, which group line stopped it.
struct PassOutcome {
  PassResult result = PassResult::Completed;
  std::int16_t groupNumber = 0;  // the number the group line names
  std::int64_t lineNumber = 0;   // its line, counting each piece of a long line as a line
};

// Whether a line is a comment, decided by its first byte other than a blank or tab: Undecided as
// long as only blanks and tabs have been seen of it, over as many pieces as that takes.
enum class CommentState { Undecided, Comment, NotComment };

// What a piece is, and what is known of its line once the piece has been seen.
struct PieceKind {
  LineKind kind;
  CommentState line;
};

// The kind of `piece`, a line or a piece of a long line, with or without its line feed, whose line
// was in the state `before` before it; `startsInput` if it is the first piece of the input, where a
// byte-order mark counts as blanks.
PieceKind classifyPiece(std::string_view piece, CommentState before = CommentState::Undecided,
                        bool startsInput = false);

// The area number a group directive line names.
std::int16_t parseGroupNumber(std::string_view line);

// Copies `input` to `output` renumbered, up to the end of the input, a read error, or a group line
// that names a number below the count (which is still copied). Runs the first of passEngines()
// that runs on this CPU.
PassOutcome renumberControlFile(ControlFileReader& input, ControlFileWriter& output);

// One way of making the same copy: the pass over the scan built for one vector type.
struct PassEngine {
  std::string_view name;
  bool (*runsHere)();  // whether this CPU has the instructions it is built with
  PassOutcome (*renumber)(ControlFileReader& input, ControlFileWriter& output);
};

// The engines this build holds, the fastest first; the last runs on every CPU of the build's kind.
std::span<const PassEngine> passEngines();

}  // namespace tallyset
