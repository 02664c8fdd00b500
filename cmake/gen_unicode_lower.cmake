# Writes the Unicode lower-case tables from Debian's unicode-data files (cmake -P mode).
# Inputs: UNICODE_DIR (folder of UnicodeData.txt, SpecialCasing.txt, DerivedCoreProperties.txt), OUT.
cmake_minimum_required(VERSION 3.25)

foreach(f UnicodeData.txt SpecialCasing.txt DerivedCoreProperties.txt)
  if(NOT EXISTS "${UNICODE_DIR}/${f}")
    message(FATAL_ERROR "${UNICODE_DIR}/${f} is missing: install Debian's unicode-data package (scripts/setup.sh)")
  endif()
endforeach()

set(f "[^;]*;")
# Simple lower-case mappings: field 13 of UnicodeData.txt.
file(STRINGS "${UNICODE_DIR}/UnicodeData.txt" lines
     REGEX "^[0-9A-F]+;${f}${f}${f}${f}${f}${f}${f}${f}${f}${f}${f}${f}[0-9A-F]+;")
set(simple "")
set(simple_count 0)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^([0-9A-F]+);${f}${f}${f}${f}${f}${f}${f}${f}${f}${f}${f}${f}([0-9A-F]+);.*$"
         "    {0x\\1, 0x\\2},\n" entry "${line}")
  string(APPEND simple "${entry}")
  math(EXPR simple_count "${simple_count} + 1")
endforeach()

# Unconditional mappings to more than one code point (SpecialCasing.txt without a condition).
file(STRINGS "${UNICODE_DIR}/SpecialCasing.txt" lines
     REGEX "^[0-9A-F]+; [0-9A-F]+ [0-9A-F ]+; [0-9A-F ]+; [0-9A-F ]+; #")
set(multi "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^([0-9A-F]+); ([0-9A-F ]+); .*$" "\\1;\\2" parts "${line}")
  list(GET parts 0 code)
  list(GET parts 1 lower)
  string(STRIP "${lower}" lower)
  string(REPLACE " " ", 0x" lower "${lower}")
  string(APPEND multi "    {0x${code}, {0x${lower}}},\n")
endforeach()

# Ranges of the Cased and Case_Ignorable properties, for the final form of sigma.
file(STRINGS "${UNICODE_DIR}/DerivedCoreProperties.txt" lines REGEX "^[0-9A-F.]+ *; (Cased|Case_Ignorable) ")
set(cased "")
set(ignorable "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^([0-9A-F]+)[.]?[.]?([0-9A-F]*) *; ([A-Za-z_]+) .*$" "\\1;\\2;\\3" parts "${line}")
  list(GET parts 0 first)
  list(GET parts 1 last)
  list(GET parts 2 prop)
  if(last STREQUAL "")
    set(last "${first}")
  endif()
  if(prop STREQUAL "Cased")
    string(APPEND cased "    {0x${first}, 0x${last}},\n")
  else()
    string(APPEND ignorable "    {0x${first}, 0x${last}},\n")
  endif()
endforeach()

# Letters and digits in the Unicode sense: the Alphabetic property, and the general categories
# Nd, Nl and No (field 3 of UnicodeData.txt).
file(STRINGS "${UNICODE_DIR}/DerivedCoreProperties.txt" lines REGEX "^[0-9A-F.]+ *; Alphabetic ")
set(alphabetic "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^([0-9A-F]+)[.]?[.]?([0-9A-F]*) *;.*$" "\\1;\\2" parts "${line}")
  list(GET parts 0 first)
  list(GET parts 1 last)
  if(last STREQUAL "")
    set(last "${first}")
  endif()
  string(APPEND alphabetic "    {0x${first}, 0x${last}},\n")
endforeach()
file(STRINGS "${UNICODE_DIR}/UnicodeData.txt" lines REGEX "^[0-9A-F]+;[^;]*;N[dlo];")
set(numeric "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^([0-9A-F]+);.*$" "    {0x\\1, 0x\\1},\n" entry "${line}")
  string(APPEND numeric "${entry}")
endforeach()

if(simple_count LESS 1000)
  message(FATAL_ERROR "${UNICODE_DIR}/UnicodeData.txt gave only ${simple_count} lower-case mappings")
endif()

set(text "// Generated at build time from UnicodeData.txt, SpecialCasing.txt and DerivedCoreProperties.txt.\n\n")
string(APPEND text "constexpr LowerPair kLowerSimple[] = {\n${simple}};\n\n")
string(APPEND text "constexpr LowerMulti kLowerMulti[] = {\n${multi}};\n\n")
string(APPEND text "constexpr CodeRange kCased[] = {\n${cased}};\n\n")
string(APPEND text "constexpr CodeRange kCaseIgnorable[] = {\n${ignorable}};\n\n")
string(APPEND text "constexpr CodeRange kAlphabetic[] = {\n${alphabetic}};\n\n")
string(APPEND text "constexpr CodeRange kNumeric[] = {\n${numeric}};\n")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
