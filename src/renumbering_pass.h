// The renumbering pass: copies a control file line by line, giving every area header the next
// number of a running count and letting group directives move the count forward.
#pragma once

#include <cstdint>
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

// Whether the line a piece belongs to is a comment, decided by its first byte other than blank
// or tab; a long line keeps what its first pieces decided.
enum class CommentState { Undecided, Comment, NotComment };

// The comment state of a line once `piece` of it has been seen, given the state before it.
CommentState commentStateAfter(CommentState before, std::string_view piece);

// The kind of `line`; `before` is the comment state its line had before this piece.
LineKind classifyLine(std::string_view line, CommentState before = CommentState::Undecided);

// The area number a group directive line names.
std::int16_t parseGroupNumber(std::string_view line);

// Copies `input` to `output` renumbered, up to the end of the input, a read error, or a group line
// that names a number below the count (which is still copied).
PassOutcome renumberControlFile(ControlFileReader& input, ControlFileWriter& output);

}  // namespace tallyset
