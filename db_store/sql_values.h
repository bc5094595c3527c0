// The values of a statement's parameters and the rows of its result, both in PostgreSQL's
// binary form, so a word's bytes and a real's bits go and come exactly as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct pg_result;

namespace quendavor {

// The values of a statement's parameters, $1, $2, ... in order, each of a fixed type.
class sql_values {
 public:
  sql_values& int4(int value);
  sql_values& int8(std::int64_t value);
  sql_values& float4(float value);
  sql_values& float8(double value);
  sql_values& bytes(std::string_view value);  // bytea
  sql_values& text(std::string_view value);   // text
  sql_values& boolean(bool value);
  // bytea[] and text[], in PostgreSQL's binary array form.
  sql_values& bytes_array(const std::vector<std::string>& values);
  sql_values& text_array(const std::vector<std::string>& values);
  sql_values& null_int4();
  sql_values& null_int8();
  sql_values& null_text();
  sql_values& null_bytes_array();

  int count() const { return static_cast<int>(types_.size()); }
  const unsigned* types() const { return types_.data(); }
  // The pointers libpq reads; valid until the next value is added.
  const char* const* values() const;
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  void add(unsigned type, std::string data, bool null = false);
  void add_array(unsigned type, unsigned element_type, const std::vector<std::string>& values);

  std::vector<unsigned> types_;
  std::vector<std::string> data_;
  std::vector<bool> nulls_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
  mutable std::vector<const char*> pointers_;
};

// The rows of a statement, in binary; empty when it failed.
class sql_result {
 public:
  sql_result() = default;
  explicit sql_result(pg_result* result);

  int rows() const;
  bool is_null(int row, int column) const;
  int int4(int row, int column) const;
  std::int64_t int8(int row, int column) const;
  float float4(int row, int column) const;
  double float8(int row, int column) const;
  bool boolean(int row, int column) const;
  // A bytea or text value's bytes, valid while the result lives.
  std::string_view bytes(int row, int column) const;

 private:
  std::shared_ptr<pg_result> result_;
};

}  // namespace quendavor
