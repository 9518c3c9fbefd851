// Control files and cases that several groups of end-to-end tests share.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "cli_harness.h"

namespace tallyset {

// A small message area file as a board keeps it, with DOS line ends, and its renumbered copy.
inline const std::string kMsgAreaCtl =
    "% MsgArea.ctl - message areas of the board\r\n"
    "\r\n"
    "MsgArea Muffin\r\n"
    "        ACS       Normal\r\n"
    "        Desc      Local chatter\r\n"
    "        Style     Squish Local\r\n"
    "        Path      C:\\Max\\Msg\\Muffin\r\n"
    "End MsgArea\r\n"
    "\r\n"
    "MsgArea Sysop\r\n"
    "        ACS       Sysop\r\n"
    "        Desc      Notes for the sysop\r\n"
    "        Style     Squish Local\r\n"
    "        Path      C:\\Max\\Msg\\Sysop\r\n"
    "End MsgArea\r\n";
// Only the word after each opening MsgArea changes, to 0 and 1 in order of appearance. Sysop stays
// as it is in the ACS and Path lines, so a blind replacement of the name would not match this
// text.
inline const std::string kMsgAreaNew =
    "% MsgArea.ctl - message areas of the board\r\n"
    "\r\n"
    "MsgArea 0\r\n"
    "        ACS       Normal\r\n"
    "        Desc      Local chatter\r\n"
    "        Style     Squish Local\r\n"
    "        Path      C:\\Max\\Msg\\Muffin\r\n"
    "End MsgArea\r\n"
    "\r\n"
    "MsgArea 1\r\n"
    "        ACS       Sysop\r\n"
    "        Desc      Notes for the sysop\r\n"
    "        Style     Squish Local\r\n"
    "        Path      C:\\Max\\Msg\\Sysop\r\n"
    "End MsgArea\r\n";

// The smallest useful control file, for cases about names rather than contents.
inline const std::string kOneArea = "MsgArea Chat\r\nEnd MsgArea\r\n";
inline const std::string kOneAreaNew = "MsgArea 0\r\nEnd MsgArea\r\n";

// below the 16 bits it wraps at.
struct LargeControlFile {
  std::string input;
  std::string copy;
  // Counted from 1; stays 0 when the file was built without a group line.
  int groupLineNumber = 0;
};

inline LargeControlFile largeControlFile(bool groupLine) {
  LargeControlFile file;
  int area = 0;
  // Areas are added whole until the input reaches 6 MiB. At roughly 250 bytes each that gives
  // about 24,500 areas, and area ends as their count, not as the last number used.
  for (; file.input.size() < (std::size_t{6} << 20); ++area) {
    // Shared by input and copy, so the two differ only in the word after MsgArea. It must keep
    // adding three lines to the opening one, because groupLineNumber relies on four lines an area.
    const std::string body = "\r\n        Desc      Topic number " + std::to_string(area) + " " +
                             std::string(150, '-') +
                             "\r\n        Path      C:\\Max\\Msg\\Topic\r\nEnd MsgArea\r\n";
    file.input += "MsgArea Area" + std::to_string(area) + body;
    file.copy += "MsgArea " + std::to_string(area) + body;
  }
  if (groupLine) {
    file.input += "%#tallyset 7\r\nMsgArea Late\r\nEnd MsgArea\r\n";
    // The copy stops at the directive: 7 is below the count of areas already numbered, so the area
    // named Late never gets a number.
    file.copy += "%#tallyset 7\r\n";
    file.groupLineNumber = 4 * area + 1;
    // Guards the fixture itself: longer bodies lower the count, shorter ones or a larger size
    // raise it towards this limit.
    if (area >= 32767) throw std::logic_error("the count of areas wrapped");
  }
  return file;
}

struct NumberingErrorCase {
  const char* what;
  std::string input;
  int directiveNumber;
  int lineNumber;
  std::string partialOutput;  // everything up to and including the directive line
};

// In both cases the directive's number is lower than the count of areas before it: 1 after three,
// 0 after one. The second also expects CRLF in the output although its input has bare LF.
inline const NumberingErrorCase kNumberingErrorCases[] = {
    {"a directive below the count of three areas",
     "% Three areas, then a group that would reuse their numbers\r\n"
     "MsgArea Chat\r\n"
     "End MsgArea\r\n"
     "MsgArea Sysop\r\n"
     "End MsgArea\r\n"
     "MsgArea Trade\r\n"
     "End MsgArea\r\n"
     "\r\n"
     "%#tallyset 1\r\n"
     "MsgArea Late\r\n"
     "End MsgArea\r\n",
     1, 9,
     "% Three areas, then a group that would reuse their numbers\r\n"
     "MsgArea 0\r\n"
     "End MsgArea\r\n"
     "MsgArea 1\r\n"
     "End MsgArea\r\n"
     "MsgArea 2\r\n"
     "End MsgArea\r\n"
     "\r\n"
     "%#tallyset 1\r\n"},
    {"a directive naming 0 after one area, with Unix line ends",
     "FileArea Uploads\n"
     "End FileArea\n"
     "%#tallyset 0\n"
     "FileArea Later\n",
     0, 3,
     "FileArea 0\r\n"
     "End FileArea\r\n"
     "%#tallyset 0\r\n"},
};

struct OutputIsInputCase {
  const char* what;
  std::string argument;
  std::function<void(const Sandbox&)> prepare;  // makes the input and its would-be copy
};

inline const OutputIsInputCase kOutputIsInputCases[] = {
    {"the argument already has the copy's name", "areas.new",
     [](const Sandbox& box) { box.write("areas.new", kMsgAreaCtl); }},
    {"the copy's name is a hard link to the input", "MsgArea.ctl",
     [](const Sandbox& box) {
       box.write("MsgArea.ctl", kMsgAreaCtl);
       // The input has to be written first, since a hard link needs an existing file.
       fs::create_hard_link(box.path("MsgArea.ctl"), box.path("MsgArea.new"));
     }},
    {"the copy's name is a symbolic link to the input", "MsgArea.ctl",
     [](const Sandbox& box) {
       box.write("MsgArea.ctl", kMsgAreaCtl);
       // The relative target is resolved from the link's own directory, so it needs no box.path.
       fs::create_symlink("MsgArea.ctl", box.path("MsgArea.new"));
     }},
};

}  // namespace tallyset
