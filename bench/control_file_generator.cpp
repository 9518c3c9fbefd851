#include "control_file_generator.h"

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tallyset::bench {

namespace {

// Group lines stay at or below this, well clear of 32767, where 16-bit area numbers wrap.
constexpr int kHighestGroupNumber = 30000;
// Text is handed on in parts of about this size, so a huge file never sits in memory whole.
constexpr std::size_t kPartSize = std::size_t{1} << 20;
// Tallyset reads at most this many bytes of a line at a time; longer lines show that path.
constexpr std::size_t kLongLine = 255;
// How many settings an area may have at most once beyond its first four; the rest of a long block
// is overrides and remarks.
constexpr int kOptionalMsgSettings = 8;
constexpr int kOptionalFileSettings = 6;

// SplitMix64: small, fast and the same numbers with every compiler and library, which the
// standard distributions do not promise.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number from `low` to `high`, both included. The slight modulo bias does not matter here.
  int between(int low, int high) {
    return low + static_cast<int>(next() % static_cast<std::uint64_t>(high - low + 1));
  }
  bool percent(int chance) { return between(1, 100) <= chance; }
  template <std::size_t N>
  std::string_view pick(const std::array<std::string_view, N>& options) {
    return options[next() % N];
  }

 private:
  std::uint64_t state_;
};

constexpr auto kTopics = std::to_array<std::string_view>(
    {"General",   "Comments",  "ForSale",  "Chess",     "HamRadio",  "Gardening", "Astronomy",
     "Cooking",   "Music",     "Movies",   "Books",     "OS2",       "Linux",     "Amiga",
     "Atari",     "Pascal",    "CLang",    "Assembler", "Modems",    "Fidonet",   "Sysops",
     "DoorGames", "Trivia",    "Politics", "Science",   "Weather",   "Trains",    "Photography",
     "Fishing",   "Genealogy", "Retro",    "Hardware",  "Utilities", "Graphics",  "Sounds",
     "Archivers", "Virus",     "Internet", "Humour",    "Local"});
constexpr auto kAccessLevels =
    std::to_array<std::string_view>({"Transient", "Demoted", "Limited", "Normal", "Worthy",
                                     "Privil", "Favored", "Extra", "Clerk", "AsstSysop", "Sysop"});
constexpr auto kDescTails = std::to_array<std::string_view>(
    {"talk", "and more", "for everyone", "questions and answers", "news", "swap meet", "help desk",
     "chatter", "archive", "echo from the net"});
constexpr auto kStyles =
    std::to_array<std::string_view>({"Squish Local Pub", "Squish Local Pvt", "Squish Echo Pub",
                                     "Squish Net Pvt", "*.MSG Local Pub", "Squish Conf Pub Pvt"});
constexpr auto kFileTypes =
    std::to_array<std::string_view>({"CD", "Slow", "Staged", "NoNew", "Auto"});
constexpr auto kOverrides = std::to_array<std::string_view>(
    {"Chat", "Ereply", "Upload", "Download", "Kill", "Msg_Enter", "Msg_Reply", "Msg_Browse",
     "Msg_Forward", "Msg_Change", "File_Titles", "File_Locate", "File_Type", "File_Contents",
     "Goodbye", "Yell"});
// Remark text for comments. Some of it names areas, as real remarks do; none of it may hold a
// group directive, which counts even inside a comment.
constexpr auto kRemarks = std::to_array<std::string_view>(
    {"kept for the old callers", "moved here from the old MsgArea list",
     "ask the SysOp before changing this", "the FileArea behind it is on the CD changer",
     "see End MsgArea below for the rest", "echo fed by the hub every night",
     "was two areas until last spring", "End FileArea lines close every block",
     "numbers are handed out in order", "do not rename, the tosser knows this tag",
     "shared with the sister board", "MsgArea and FileArea share one count"});

// Words of a description that name areas, for the long lines that do.
constexpr auto kAreaMentions = std::to_array<std::string_view>(
    {"MsgArea", "FileArea", "(see the FileArea rules)", "moved from MsgArea 12", "End MsgArea"});

// Whether `words`, put at `at` in a line after a blank, would have an area keyword open a piece
// of it: start where a piece starts, or one byte after it, behind that blank.
bool opensAPiece(std::size_t at, std::string_view words) {
  for (const std::string_view keyword :
       {std::string_view("MsgArea"), std::string_view("FileArea")}) {
    for (std::size_t found = words.find(keyword); found != std::string_view::npos;
         found = words.find(keyword, found + 1)) {
      if ((at + found) % kLongLine <= 1) return true;
    }
  }
  return false;
}

enum class AreaKind { kMsg, kFile };
enum class SectionKind { kMsg, kFile, kMixed };

// Writes the lines of a control file into `out`, keeping the same area count Tallyset will keep.
class Generator {
 public:
  Generator(std::uint64_t seed, std::string& out) : random_(seed), out_(out) {}

  void writePrologue(std::uint64_t seed) {
    const std::string rule(67, '=');
    add({"% ", rule});
    add({"%  Areas.ctl -- message and file areas of the Harbour Lights BBS"});
    add({"% ", rule});
    add({"%"});
    add({"%  Each MsgArea and FileArea block describes one area and closes with its End"});
    add({"%  line.  Generated for timing runs, seed ", std::to_string(seed), "."});
    add({"%"});
  }

  // One area block, with the section heading when a section starts and whatever comments come
  // before the block.
  void writeNextArea() {
    if (areasLeftInSection_ == 0) startSection();
    --areasLeftInSection_;
    AreaKind kind = AreaKind::kMsg;
    switch (section_) {
      case SectionKind::kMsg:
        break;
      case SectionKind::kFile:
        kind = AreaKind::kFile;
        break;
      case SectionKind::kMixed:
        kind = random_.percent(50) ? AreaKind::kMsg : AreaKind::kFile;
        break;
    }
    writeInterlude(kind);
    writeBlock(kind);
  }

  GeneratedFileStats& stats() { return stats_; }

 private:
  // Appends one line made of `parts`, with its CR LF.
  void add(std::initializer_list<std::string_view> parts) {
    std::size_t length = 0;
    for (const std::string_view part : parts) {
      out_ += part;
      length += part.size();
    }
    out_ += "\r\n";
    ++stats_.lines;
    // The line feed is part of what Tallyset reads as one piece.
    if (length + 1 > kLongLine) ++stats_.longLines;
  }

  // Counts one header the way Tallyset does: 16 bits, 32767 goes on to -32768.
  void countHeader() {
    count_ = count_ == 32767 ? -32768 : count_ + 1;
    ++stats_.areas;
  }

  void startSection() {
    const int kind = random_.between(0, 2);
    section_ = kind == 0 ? SectionKind::kMsg : kind == 1 ? SectionKind::kFile : SectionKind::kMixed;
    areasLeftInSection_ = random_.between(100, 400);
    const std::string_view what = section_ == SectionKind::kMsg    ? "message areas"
                                  : section_ == SectionKind::kFile ? "file areas"
                                                                   : "message and file areas";
    const std::string rule(67, '-');
    add({});
    add({"% ", rule});
    add({"%  ", random_.pick(kTopics), " ", what});
    add({"% ", rule});
    // A group starts one to three hundreds above the count, at a round number. Past
    // kHighestGroupNumber there are no group lines until the count has wrapped and climbed back.
    const int group = (count_ / 100 + random_.between(1, 3)) * 100;
    if (count_ >= 0 && group <= kHighestGroupNumber) {
      // Blanks after the number are ignored, so some lines carry them.
      add({"%#tallyset ", std::to_string(group), random_.percent(10) ? " \t " : ""});
      count_ = group;
      ++stats_.groupLines;
    }
  }

  // The blank line between blocks and, now and then, comments: remarks naming the next area,
  // commented-out areas, and rarely a comment line longer than Tallyset reads at once.
  void writeInterlude(AreaKind kind) {
    const std::string_view keyword = kind == AreaKind::kMsg ? "MsgArea" : "FileArea";
    add({});
    const int roll = random_.between(1, 1000);
    if (roll <= 80) {
      add({"% The ", keyword, " below is for ", random_.pick(kTopics), " ",
           random_.pick(kDescTails), "."});
    } else if (roll <= 100) {
      const std::string old = std::to_string(random_.between(1, 9999));
      add({"%  ", keyword, " Old", old});
      add({"%          Path    ", kind == AreaKind::kMsg ? "Msg\\Old" : "File\\Old", old});
      add({"%  End ", keyword});
    } else if (roll <= 115) {
      add({"; ", keyword, " ", std::to_string(random_.between(1, 999)), " retired, ",
           random_.pick(kRemarks)});
    } else if (roll <= 120) {
      writeLongComment();
    }
  }

  void writeLongComment() {
    const auto length = static_cast<std::size_t>(random_.between(300, 1200));
    std::string text = "% Notes:";
    while (text.size() < length) {
      text += ' ';
      text += random_.pick(kRemarks);
      text += ';';
    }
    add({text});
  }

  void writeBlock(AreaKind kind) {
    const std::string serial = std::to_string(++serial_);
    const std::string_view topic = random_.pick(kTopics);
    const bool msg = kind == AreaKind::kMsg;
    const std::string_view keyword = msg ? "MsgArea" : "FileArea";

    const int header = random_.between(1, 100);
    if (header <= 85) {
      add({keyword, " ", topic, serial});
    } else if (header <= 95) {
      // An old number and a remark, both of which the renumbered header drops.
      add({keyword, " ", std::to_string(random_.between(1, 999)), "   ; ", topic});
    } else {
      add({"    ", keyword, " ", topic, serial});
    }
    countHeader();

    // With the header and the End line, blocks run from 5 to 40 lines.
    const int settings = random_.between(3, 38);
    for (int i = 0; i < settings; ++i) {
      if (msg) {
        writeMsgSetting(i, topic, serial);
      } else {
        writeFileSetting(i, topic, serial);
      }
    }
    add({"End ", keyword});
  }

  void writeAccess() { add({"        ACS     ", random_.pick(kAccessLevels)}); }
  void writeDesc(std::string_view topic) {
    add({"        Desc    ", topic, " ", random_.pick(kDescTails)});
  }
  void writeOverride() {
    add({"        Override        ", random_.pick(kOverrides), "  ", random_.pick(kAccessLevels)});
  }

  // Setting `index` of a message area: the usual first four, then the optional ones, each at
  // most once and in a shuffled order, then as many overrides and remarks as the block needs.
  void writeMsgSetting(int index, std::string_view topic, std::string_view serial) {
    switch (index) {
      case 0:
        return writeAccess();
      case 1:
        return writeDesc(topic);
      case 2:
        return add({"        Style   ", random_.pick(kStyles)});
      case 3:
        return add({"        Path    Msg\\Area", serial});
      default:
        break;
    }
    switch (optionalSetting(index - 4, kOptionalMsgSettings)) {
      case 0:
        return add({"        Renum Max       ", std::to_string(random_.between(50, 2000))});
      case 1:
        return add({"        Renum Days      ", std::to_string(random_.between(7, 365))});
      case 2:
        return add({"        Tag     ", topic, ".", serial});
      case 3:
        return add({"        Origin  Harbour Lights BBS * 1:234/", serial});
      case 4:
        return add({"        Owner   ", random_.pick(kTopics), " Moderator"});
      case 5:
        return add({"        Barricade       Menu Barricade\\Msg", serial, ".bbs"});
      case 6:
        return add({"        AttachPath      Msg\\Attach\\", serial});
      case 7:
        return add({"        MenuName        MESSAGE"});
      default:
        return random_.percent(70) ? writeOverride()
                                   : add({"        % MsgArea notes: ", random_.pick(kRemarks)});
    }
  }

  // Setting `index` of a file area, in the same fashion as a message area.
  void writeFileSetting(int index, std::string_view topic, std::string_view serial) {
    switch (index) {
      case 0:
        return writeAccess();
      case 1:
        return writeDesc(topic);
      case 2:
        return add({"        Download        File\\Area", serial});
      case 3:
        return add({"        Upload          File\\Uncheck"});
      default:
        break;
    }
    switch (optionalSetting(index - 4, kOptionalFileSettings)) {
      case 0:
        return add({"        FileList        File\\Area", serial, "\\Files.bbs"});
      case 1:
        return add({"        Type    ", random_.pick(kFileTypes)});
      case 2:
        return add({"        Barricade       Menu Barricade\\File", serial, ".bbs"});
      case 3:
        return add({"        % Checked on ", std::to_string(random_.between(1, 28)), "-",
                    std::to_string(random_.between(1, 12)), "-1996"});
      case 4:
        return add({"        Owner   ", random_.pick(kTopics), " Librarian"});
      case 5:
        return add({"        MenuName        FILE"});
      default:
        return random_.percent(70) ? writeOverride()
                                   : add({"        % FileArea notes: ", random_.pick(kRemarks)});
    }
  }

  // The optional setting at `position` of the block's shuffled order of `count` settings; `count`
  // and beyond mean "an override or a remark".
  int optionalSetting(int position, int count) {
    if (position == 0) {
      for (int i = 0; i < count; ++i) order_[i] = i;
      for (int i = count - 1; i > 0; --i) std::swap(order_[i], order_[random_.between(0, i)]);
    }
    return position < count ? order_[position] : count;
  }

  Random random_;
  std::string& out_;
  GeneratedFileStats stats_;
  int count_ = 0;  // the number the next header gets
  int serial_ = 0;
  int areasLeftInSection_ = 0;
  std::array<int, kOptionalMsgSettings> order_{};
  SectionKind section_ = SectionKind::kMsg;
};

}  // namespace

GeneratedFileStats generateControlFile(std::size_t targetBytes, std::uint64_t seed,
                                       const std::function<void(std::string_view)>& write) {
  std::string part;
  part.reserve(kPartSize + kPartSize / 16);
  Generator generator(seed, part);
  GeneratedFileStats& stats = generator.stats();
  generator.writePrologue(seed);
  do {
    generator.writeNextArea();
    if (part.size() >= kPartSize) {
      stats.bytes += part.size();
      write(part);
      part.clear();
    }
  } while (stats.bytes + part.size() < targetBytes);
  stats.bytes += part.size();
  if (!part.empty()) write(part);
  return stats;
}

std::string generateControlFile(std::size_t targetBytes, std::uint64_t seed,
                                GeneratedFileStats* stats) {
  std::string text;
  text.reserve(targetBytes + kPartSize);
  const GeneratedFileStats made =
      generateControlFile(targetBytes, seed, [&text](std::string_view part) { text += part; });
  if (stats != nullptr) *stats = made;
  return text;
}

namespace {

constexpr std::array<std::pair<std::string_view, Shape>, 9> kShapeNames = {{
    {"areas-crlf", Shape::AreasCrLf},
    {"areas-lf", Shape::AreasLf},
    {"empty-crlf", Shape::EmptyCrLf},
    {"empty-lf", Shape::EmptyLf},
    {"stray-cr", Shape::StrayCrs},
    {"long-lines", Shape::LongLines},
    {"long-keywords", Shape::LongKeywords},
    {"short-lf", Shape::ShortLines},
    {"group-lines", Shape::GroupLines},
}};

// Hands on lines that `next` appends to a part, a part of about kPartSize at a time, until
// `targetBytes` are written.
template <typename Next>
GeneratedFileStats writeLines(std::size_t targetBytes,
                              const std::function<void(std::string_view)>& write, Next next) {
  GeneratedFileStats stats;
  std::string part;
  part.reserve(kPartSize + kPartSize / 4);
  while (stats.bytes < targetBytes) {
    while (part.size() < kPartSize && stats.bytes + part.size() < targetBytes) next(part, stats);
    stats.bytes += part.size();
    write(part);
    part.clear();
  }
  return stats;
}

// The areas file, each part changed by `change` before it is handed on.
GeneratedFileStats changedAreas(std::size_t targetBytes, std::uint64_t seed,
                                const std::function<void(std::string_view)>& write,
                                const std::function<void(std::string_view, std::string&)>& change) {
  std::string changed;
  GeneratedFileStats stats = generateControlFile(targetBytes, seed, [&](std::string_view part) {
    changed.clear();
    change(part, changed);
    write(changed);
  });
  stats.bytes = 0;
  return stats;
}

}  // namespace

bool shapeNamed(std::string_view name, Shape& shape) {
  for (const auto& [shapeName, value] : kShapeNames) {
    if (shapeName == name) {
      shape = value;
      return true;
    }
  }
  return false;
}

GeneratedFileStats generateShape(Shape shape, std::size_t targetBytes, std::uint64_t seed,
                                 const std::function<void(std::string_view)>& write) {
  Random random(seed);
  std::size_t written = 0;
  const auto counted = [&](std::string_view part) {
    written += part.size();
    write(part);
  };
  GeneratedFileStats stats;
  switch (shape) {
    case Shape::AreasCrLf:
      return generateControlFile(targetBytes, seed, write);
    case Shape::AreasLf:
      stats = changedAreas(targetBytes, seed, counted, [](std::string_view in, std::string& out) {
        for (const char c : in) {
          if (c != '\r') out += c;
        }
      });
      break;
    case Shape::StrayCrs:
      stats = changedAreas(targetBytes, seed, counted, [&](std::string_view in, std::string& out) {
        for (std::size_t start = 0; start < in.size();) {
          const std::size_t end = in.find("\r\n", start);
          std::string_view line = in.substr(start, end - start);
          start = end + 2;
          switch (random.between(0, 3)) {
            case 0:
              out.append(line).append("\n");
              break;
            case 1:
              out.append(line).append("\r\r\n");
              break;
            case 2:
              out.append(line.substr(0, line.size() / 2)).append("\r");
              out.append(line.substr(line.size() / 2)).append("\r\n");
              break;
            default:
              out.append(line).append("\r\n");
              break;
          }
        }
      });
      break;
    case Shape::EmptyCrLf:
    case Shape::EmptyLf: {
      const std::string_view line = shape == Shape::EmptyLf ? "\n" : "\r\n";
      return writeLines(targetBytes, write, [line](std::string& part, GeneratedFileStats& made) {
        for (int i = 0; i < 1024; ++i) part += line;
        made.lines += 1024;
      });
    }
    case Shape::LongLines:
    case Shape::LongKeywords:
      return writeLines(targetBytes, write, [&](std::string& part, GeneratedFileStats& made) {
        const std::string serial = std::to_string(++made.areas);
        part.append("MsgArea ").append(random.pick(kTopics)).append(serial).append("\r\n");
        const int settings = random.between(2, 6);
        for (int i = 0; i < settings; ++i) {
          const auto length = static_cast<std::size_t>(random.between(300, 2000));
          std::string line = "        Desc    ";
          while (line.size() < length) {
            // Past the first piece, about every fourth word names an area, though never where a
            // keyword would open a piece of the line (Tallyset would renumber that piece).
            std::string_view word;
            if (shape == Shape::LongKeywords && line.size() > kLongLine && random.percent(25)) {
              word = random.pick(kAreaMentions);
            }
            if (word.empty() || opensAPiece(line.size(), word)) word = random.pick(kDescTails);
            line.append(word).append(" ");
          }
          part.append(line).append("\r\n");
        }
        part.append("End MsgArea\r\n");
        made.longLines += static_cast<std::size_t>(settings);
        made.lines += 2 + static_cast<std::size_t>(settings);
      });
    case Shape::ShortLines:
      return writeLines(targetBytes, write, [&](std::string& part, GeneratedFileStats& made) {
        part.append(random.percent(50) ? "MsgArea\nx\ny\nEnd MsgArea\n" : "FileArea\nz\n\nq\n");
        made.lines += 4;
        ++made.areas;
      });
    case Shape::GroupLines:
      return writeLines(targetBytes, write, [](std::string& part, GeneratedFileStats& made) {
        // Rising by one every thousand lines stays far below 32767, where numbers wrap.
        part.append("%#tallyset ").append(std::to_string(made.groupLines / 1000)).append("\r\n");
        ++made.groupLines;
        ++made.lines;
      });
  }
  stats.bytes = written;
  return stats;
}

}  // namespace tallyset::bench
