/*
 * Turns C++ values into the binary parameters libpq sends, and binary result fields back into C++
 * values. Each parameter is appended through one private method to parallel vectors of type,
 * length, bytes, null flag and format, which the accessors hand to libpq as plain arrays. Numbers
 * cross in network byte order through two helpers that undo each other. Results are read in place
 * from a libpq result that copies of the object share and that is cleared with the last of them.
 */
#include "db_store/sql_values.h"

#include <cstring>

#include "db_store/libpq.h"

namespace quendavor {
namespace {

// PostgreSQL's fixed numbers for its built-in types; they tell the server how to read each
// parameter's bytes.
constexpr Oid bool_oid = 16;
constexpr Oid bytea_oid = 17;
constexpr Oid int8_oid = 20;
constexpr Oid int4_oid = 23;
constexpr Oid text_oid = 25;
constexpr Oid float4_oid = 700;
constexpr Oid float8_oid = 701;
constexpr Oid text_array_oid = 1009;
constexpr Oid bytea_array_oid = 1001;

// Fills from the last byte back, taking the low eight bits each time: 258 in 4 bytes becomes 00 00
// 01 02.
std::string big_endian(std::uint64_t bits, int bytes) {
  std::string out(static_cast<std::size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(bits & 0xff);
    bits >>= 8;
  }
  return out;
}

std::uint64_t from_big_endian(const char* data, int bytes) {
  std::uint64_t bits = 0;
  // The cast to unsigned char keeps a byte of 80 or more from being sign-extended over the bits
  // already gathered.
  for (int i = 0; i < bytes; ++i) bits = bits << 8 | static_cast<unsigned char>(data[i]);
  return bits;
}

}  // namespace

// ---- sql_values

void sql_values::add(unsigned type, std::string data, bool null) {
  // The vectors must grow together, since libpq matches them by index. Format 1 marks the value as
  // binary.
  types_.push_back(type);
  lengths_.push_back(static_cast<int>(data.size()));
  data_.push_back(std::move(data));
  nulls_.push_back(null);
  formats_.push_back(1);
}

// A one-dimensional array in the binary form of array_send: its dimensions, then each
// element's length and bytes.
void sql_values::add_array(unsigned type, unsigned element_type,
                           const std::vector<std::string>& values) {
  // An empty array has no dimensions and is these 12 bytes alone. The second number says that no
  // element is null.
  std::string data =
      big_endian(values.empty() ? 0 : 1, 4) + big_endian(0, 4) + big_endian(element_type, 4);
  // The element count and the lower bound, 1. An array holding just "ab" thus takes 12 + 8 + 4 + 2
  // = 26 bytes.
  if (!values.empty()) data += big_endian(values.size(), 4) + big_endian(1, 4);
  for (const std::string& value : values) data += big_endian(value.size(), 4) + value;
  add(type, std::move(data));
}

sql_values& sql_values::int4(int value) {
  add(int4_oid, big_endian(static_cast<std::uint32_t>(value), 4));
  return *this;
}

sql_values& sql_values::int8(std::int64_t value) {
  add(int8_oid, big_endian(static_cast<std::uint64_t>(value), 8));
  return *this;
}

sql_values& sql_values::float4(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  add(float4_oid, big_endian(bits, 4));
  return *this;
}

sql_values& sql_values::float8(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  add(float8_oid, big_endian(bits, 8));
  return *this;
}

sql_values& sql_values::bytes(std::string_view value) {
  add(bytea_oid, std::string(value));
  return *this;
}

sql_values& sql_values::text(std::string_view value) {
  add(text_oid, std::string(value));
  return *this;
}

sql_values& sql_values::boolean(bool value) {
  add(bool_oid, std::string(1, value ? '\1' : '\0'));
  return *this;
}

sql_values& sql_values::bytes_array(const std::vector<std::string>& values) {
  add_array(bytea_array_oid, bytea_oid, values);
  return *this;
}

sql_values& sql_values::text_array(const std::vector<std::string>& values) {
  add_array(text_array_oid, text_oid, values);
  return *this;
}

// A null still carries its type, so the server can tell which type the parameter has.
sql_values& sql_values::null_int4() {
  add(int4_oid, {}, true);
  return *this;
}

sql_values& sql_values::null_text() {
  add(text_oid, {}, true);
  return *this;
}

sql_values& sql_values::null_int8() {
  add(int8_oid, {}, true);
  return *this;
}

sql_values& sql_values::null_bytes_array() {
  add(bytea_array_oid, {}, true);
  return *this;
}

// Rebuilt on each call, because adding a value can move the strings. A null goes as a null
// pointer, while an empty string keeps a pointer to its zero length, so the two stay distinct.
const char* const* sql_values::values() const {
  pointers_.clear();
  for (std::size_t i = 0; i < data_.size(); ++i) {
    pointers_.push_back(nulls_[i] ? nullptr : data_[i].data());
  }
  return pointers_.data();
}

// ---- sql_result

sql_result::sql_result(PGresult* result)
    : result_(result, [](PGresult* r) { libpq().PQclear(r); }) {}

// Zero without a result, so a loop over the rows ends before it reaches the getters below, which
// need one.
int sql_result::rows() const {
  return result_ ? libpq().PQntuples(result_.get()) : 0;
}

bool sql_result::is_null(int row, int column) const {
  return libpq().PQgetisnull(result_.get(), row, column) != 0;
}

// Reads four bytes whatever the field holds, so the column must be an int4 and not null; the other
// fixed-width getters ask the same of their own types.
int sql_result::int4(int row, int column) const {
  return static_cast<int>(static_cast<std::uint32_t>(
      from_big_endian(libpq().PQgetvalue(result_.get(), row, column), 4)));
}

std::int64_t sql_result::int8(int row, int column) const {
  return static_cast<std::int64_t>(
      from_big_endian(libpq().PQgetvalue(result_.get(), row, column), 8));
}

float sql_result::float4(int row, int column) const {
  auto bits = static_cast<std::uint32_t>(
      from_big_endian(libpq().PQgetvalue(result_.get(), row, column), 4));
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double sql_result::float8(int row, int column) const {
  std::uint64_t bits = from_big_endian(libpq().PQgetvalue(result_.get(), row, column), 8);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool sql_result::boolean(int row, int column) const {
  return libpq().PQgetvalue(result_.get(), row, column)[0] != 0;
}

// The length comes from libpq and not from a terminator, so zero bytes within a value are kept.
std::string_view sql_result::bytes(int row, int column) const {
  return {libpq().PQgetvalue(result_.get(), row, column),
          static_cast<std::size_t>(libpq().PQgetlength(result_.get(), row, column))};
}

}  // namespace quendavor
