// The words that mark the lines the pass acts on, stated once: the pass reads them in a line, the
// scanner finds where they may be in a block.
#pragma once

#include <string_view>

namespace tallyset {

// The keywords of the two kinds of area header.
inline constexpr std::string_view kMsgAreaKeyword = "MsgArea";
inline constexpr std::string_view kFileAreaKeyword = "FileArea";
// Before a keyword, the start of the line that closes an area.
inline constexpr std::string_view kEndWord = "End ";
// The markers of the lines that close an area.
inline constexpr std::string_view kEndMsgArea = "End MsgArea";
inline constexpr std::string_view kEndFileArea = "End FileArea";
static_assert(kEndMsgArea.starts_with(kEndWord) && kEndMsgArea.ends_with(kMsgAreaKeyword) &&
              kEndMsgArea.size() == kEndWord.size() + kMsgAreaKeyword.size());
static_assert(kEndFileArea.starts_with(kEndWord) && kEndFileArea.ends_with(kFileAreaKeyword) &&
              kEndFileArea.size() == kEndWord.size() + kFileAreaKeyword.size());
// The group line's keyword; the number follows it.
inline constexpr std::string_view kDirective = "%#tallyset";
// The UTF-8 byte-order mark some editors put at the start of a file: there it counts as blanks.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What every area keyword ends in: where it stands in a line, a header or end line may be.
inline constexpr std::string_view kAreaWord = "Area";
static_assert(kMsgAreaKeyword.ends_with(kAreaWord) && kFileAreaKeyword.ends_with(kAreaWord));

// Neither kAreaWord nor the directive holds the first byte of either after its own first byte, so
// a search that has found one of them goes on behind it without passing over the start of another.
static_assert(kAreaWord.find_first_of(kDirective[0], 1) == std::string_view::npos &&
              kAreaWord.find_first_of(kAreaWord[0], 1) == std::string_view::npos &&
              kDirective.find_first_of(kDirective[0], 1) == std::string_view::npos &&
              kDirective.find_first_of(kAreaWord[0], 1) == std::string_view::npos);

}  // namespace tallyset
