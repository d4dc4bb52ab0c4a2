# cmake -DNM=nm -DMODULE=zendarox-webkit.so -DOUT=engine-imports.ld -P EngineImports.cmake
# Writes the linker options for a program that may load the page engine's module: it links in and exports
# what the module takes from it (the module's undefined symbols that name the project's own code), and
# exports nothing else but the sanitizer hooks. Otherwise the engine's libraries would bind to the program's
# own sanitizer-instrumented copies of the standard library's inline functions (those the program exports for
# the shared libraries it links), whose checks then misread the libraries' objects. The files are rewritten only
# when they change, so that programs relink only then.
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${MODULE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} cannot read ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(options "")
set(exports "  global:\n    __asan_default_options;\n    __lsan_default_suppressions;\n    __ubsan_default_options;\n")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" symbol "${line}")
  # Functions, data, vtables and type information of named (not std::) scopes; versioned symbols come from
  # shared libraries.
  if(symbol MATCHES "^_Z(T[VIS])?N?K?[0-9]" AND NOT symbol MATCHES "@"
     AND NOT symbol MATCHES "^_Z(T[VIS])?N?K?(9__gnu_cxx|10__cxxabiv1|3fmt|6spdlog|8nlohmann)")
    string(APPEND options "--undefined=${symbol}\n--export-dynamic-symbol=${symbol}\n")
    string(APPEND exports "    ${symbol};\n")
  endif()
endforeach()
string(REGEX REPLACE "\\.ld$" ".map" map "${OUT}")
string(APPEND options "--version-script=${map}\n")

function(write_if_changed path text)
  file(WRITE ${path}.new "${text}")
  file(COPY_FILE ${path}.new ${path} ONLY_IF_DIFFERENT)
  file(REMOVE ${path}.new)
endfunction()
write_if_changed(${map} "/* Generated from the page engine's module by EngineImports.cmake. */\n{\n${exports}  local: *;\n};\n")
write_if_changed(${OUT} "${options}")
