// Stored text as a terminal shows it. Text the program keeps or reads (a field of record.dat,
// a line of the journal, a key or value of the config file) may hold bytes that drive a
// terminal instead of showing on it: an escape that retitles the window, clears it or turns
// it red. On a terminal each such byte is written as '?', as ls writes a file name there;
// through a pipe or into a file the bytes go out as stored, so transcripts and the tools
// downstream see the data itself. The program's own bytes (bells, form feeds, colours) never
// pass through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quendavor {

// How one output stream shows stored text; decided once, when the program starts.
struct text_display {
  bool terminal = false;  // the stream is a terminal
  bool utf8 = false;      // the terminal's character set is UTF-8
};

// stored as display shows it: stored itself where display is no terminal, or where every
// byte shows as it is; otherwise room, filled with stored in which each control character
// (a byte below 0x20 or 0x7F; in UTF-8 also U+0080 to U+009F) is one '?' and so is each byte
// not valid in the character set (in UTF-8: not part of a well-formed sequence of at most
// U+10FFFF, no surrogate; in any other: a byte the C library's isprint refuses).
std::string_view shown_text(std::string_view stored, text_display display, std::string& room);

// The same, as a string of its own (for messages).
std::string shown_text(std::string_view stored, text_display display);

// Where text, as typed, holds a control character (as above), its first byte; npos if none.
std::size_t first_control_character(std::string_view text, bool utf8);

}  // namespace quendavor
