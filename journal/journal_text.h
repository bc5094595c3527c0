// The record lines inside journal entries: a line that is valid UTF-8 is a JSON string, one
// that is not is {"base64": "..."}, so every byte of a line in Latin-1 comes back.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quendavor {

bool is_valid_utf8(std::string_view text);

std::string base64_encode(std::string_view bytes);
// False when text is not base64.
bool base64_decode(std::string_view text, std::string& bytes);

// The JSON value that holds line.
std::string journal_value(std::string_view line);

// The lines a "before" or "after" member holds: "" none, a value one, an array several.
bool lines_from_json(const nlohmann::json& value, std::vector<std::string>& lines);

}  // namespace quendavor
