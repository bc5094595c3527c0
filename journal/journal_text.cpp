/*
 * Carries record lines into JSON and back without losing a byte. Writing tests a line for UTF-8
 * and picks a plain string or a base64 object; reading accepts those two forms, alone or in an
 * array, and refuses others. The base64 and UTF-8 routines are strict, so damaged text is reported
 * by false rather than repaired.
 */
#include "journal/journal_text.h"

#include <array>
#include <cstdint>

namespace quendavor {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The reverse table is built at compile time; -1 marks bytes outside the alphabet.
constexpr std::array<int, 256> alphabet_index = [] {
  std::array<int, 256> index{};
  index.fill(-1);
  for (int i = 0; i < 64; ++i) index[static_cast<unsigned char>(alphabet[i])] = i;
  return index;
}();

bool line_from_json(const nlohmann::json& value, std::string& line) {
  if (value.is_string()) {
    line = value.get<std::string>();
    return true;
  }
  // The object must have base64 as its sole member, so extra members make it invalid.
  if (value.is_object() && value.size() == 1 && value.contains("base64") &&
      value["base64"].is_string()) {
    return base64_decode(value["base64"].get<std::string>(), line);
  }
  return false;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = byte(i);
    std::size_t length;
    std::uint32_t code;
    // Bytes 0x80 to 0xc1 cannot start a character, and those above 0xf4 would pass U+10FFFF. For
    // C3 A9 the lead byte gives 3, and (3 << 6) | 0x29 is U+00E9.
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      length = 2, code = c & 0x1fu;
    } else if (c >= 0xe0 && c <= 0xef) {
      length = 3, code = c & 0x0fu;
    } else if (c >= 0xf0 && c <= 0xf4) {
      length = 4, code = c & 0x07u;
    } else {
      return false;
    }
    // A character cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xc0) != 0x80) return false;
      code = (code << 6) | (byte(i + k) & 0x3fu);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string base64_encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    auto byte = [&bytes](std::size_t at) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
    };
    // Three bytes make 24 bits, cut into four groups of six; missing bytes count as zero and their
    // places become "=". The two bytes "Ma" give "TWE=".
    std::uint32_t group = byte(i) << 16;
    if (i + 1 < bytes.size()) group |= byte(i + 1) << 8;
    if (i + 2 < bytes.size()) group |= byte(i + 2);
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    text += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
  }
  return text;
}

// On false, bytes may still hold the groups decoded before the bad one.
bool base64_decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      int value = alphabet_index[static_cast<unsigned char>(c)];
      // Padding may stand just in the last two places of the last group, and nothing else may
      // follow it. "TWE=" has one, so two bytes come out.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++padding;
        value = 0;
      } else if (value < 0 || padding > 0) {
        return false;
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    bytes += static_cast<char>((group >> 16) & 0xff);
    if (padding < 2) bytes += static_cast<char>((group >> 8) & 0xff);
    if (padding < 1) bytes += static_cast<char>(group & 0xff);
  }
  return true;
}

std::string journal_value(std::string_view line) {
  // The test must come first, because dump throws on a string that is not UTF-8.
  if (is_valid_utf8(line)) return nlohmann::json(std::string(line)).dump();
  nlohmann::json value;
  value["base64"] = base64_encode(line);
  return value.dump();
}

bool lines_from_json(const nlohmann::json& value, std::vector<std::string>& lines) {
  lines.clear();
  if (value.is_array()) {
    for (const nlohmann::json& element : value) {
      std::string line;
      if (!line_from_json(element, line)) return false;
      lines.push_back(std::move(line));
    }
    return true;
  }
  std::string line;
  if (!line_from_json(value, line)) return false;
  // A lone empty string means no lines, whereas an empty string inside an array is kept as a line.
  if (!line.empty()) lines.push_back(std::move(line));
  return true;
}

}  // namespace quendavor
