# Writes the SQL files named in NAMES (from IN_DIR) into OUT as C++ string constants, sql_NAME,
# so the program carries its schema in itself.
string(REPLACE "," ";" NAMES "${NAMES}")
set(text "// Made by db_store/sql/embed.cmake from db_store/sql/*.sql: edit those, not this.\n#pragma once\n\nnamespace quendavor::sql {\n")
foreach(name IN LISTS NAMES)
  file(READ "${IN_DIR}/${name}.sql" body)
  string(APPEND text "\ninline constexpr const char* ${name} = R\"quendavor_sql(${body})quendavor_sql\";\n")
endforeach()
string(APPEND text "\n}  // namespace quendavor::sql\n")
file(WRITE "${OUT}.new" "${text}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
