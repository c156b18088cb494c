# cmake -DOUTPUT=file.cpp -DINPUTS="a.sql|b.sql" -P embed_scripts.cmake
# Writes the stored SQL scripts into one source as a table of name and text (the file name in
# lower case without ".sql" is the script's name).
set(body "// Generated from data/db/*.sql by embed_scripts.cmake; edit the scripts, not this file.\n")
string(APPEND body "#include \"db/schema/db_scripts.h\"\n\nnamespace {\nconst TDBStoredScript kScripts[] = {\n")
string(REPLACE "|" ";" INPUTS "${INPUTS}")
foreach(input IN LISTS INPUTS)
  get_filename_component(name "${input}" NAME_WE)
  string(TOLOWER "${name}" name)
  file(READ "${input}" text)
  string(APPEND body "  {\"${name}\", R\"SENDALONSQL(${text})SENDALONSQL\"},\n")
endforeach()
string(APPEND body "};\n}  // namespace\n\nstd::span<const TDBStoredScript> DBStoredScripts()\n{\n  return kScripts;\n}\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
