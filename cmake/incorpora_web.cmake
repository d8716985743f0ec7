# Turns every file of the page's directory into a byte array of a generated C++ source, so
# that the server carries its page inside the binary and reads nothing from disk to serve
# it. Run as a script: cmake -DCARTELLA=<web dir> -DUSCITA=<file.cpp> -DMASSIMO=<bytes> -P
# Another program that shares some of the page's files passes them one by one instead of a
# directory (-DELENCO="<path>;<path>", each served under its own name) and names its own
# accessor: -DINTESTAZIONE=<header> -DSPAZIO=<namespace> -DFUNZIONE=<function>.
cmake_minimum_required(VERSION 3.25)

if(NOT INTESTAZIONE)
  set(INTESTAZIONE "server/collegamenti/web_incorporato.hpp")
endif()
if(NOT SPAZIO)
  set(SPAZIO "zorarezo::server")
endif()
if(NOT FUNZIONE)
  set(FUNZIONE "fileWebIncorporati")
endif()

set(file_web "")
if(ELENCO)
  foreach(percorso IN LISTS ELENCO)
    get_filename_component(nome "${percorso}" NAME)
    if(nome IN_LIST file_web)
      message(FATAL_ERROR "${percorso}: a second file served as ${nome}")
    endif()
    list(APPEND file_web "${nome}")
    set(percorso_${nome} "${percorso}")
  endforeach()
else()
  file(GLOB file_web LIST_DIRECTORIES false RELATIVE "${CARTELLA}" "${CARTELLA}/*")
  foreach(nome IN LISTS file_web)
    set(percorso_${nome} "${CARTELLA}/${nome}")
  endforeach()
endif()
list(SORT file_web)

set(totale 0)
set(array "")
set(tabella "")
set(indice 0)
foreach(nome IN LISTS file_web)
  if(NOT nome MATCHES "^[A-Za-z0-9_.-]+$")
    message(FATAL_ERROR "web/${nome}: a served name holds letters, digits, '.', '_' and '-' only")
  endif()
  file(SIZE "${percorso_${nome}}" dimensione)
  math(EXPR totale "${totale} + ${dimensione}")
  file(READ "${percorso_${nome}}" esadecimale HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," byte "${esadecimale}")
  # A closing zero keeps an empty file a valid array; the size below leaves it out.
  string(APPEND array "constexpr unsigned char dati${indice}[] = {${byte}0x00};\n")
  string(APPEND tabella
    "        {\"${nome}\", {reinterpret_cast<const char*>(dati${indice}), sizeof dati${indice} - 1}},\n")
  math(EXPR indice "${indice} + 1")
endforeach()

if(MASSIMO AND totale GREATER MASSIMO)
  message(FATAL_ERROR "the page's files take ${totale} bytes, over the budget of ${MASSIMO}")
endif()

set(testo "// Generated from the page's directory at build time; edit the files there.
#include \"${INTESTAZIONE}\"

namespace ${SPAZIO} {
namespace {

${array}
}  // namespace

std::span<const zorarezo::comune::fileWeb> ${FUNZIONE}() {
    static const zorarezo::comune::fileWeb tutti[] = {
${tabella}        {\"\", {}},
    };
    return std::span<const zorarezo::comune::fileWeb>(tutti, std::size(tutti) - 1);
}

}  // namespace ${SPAZIO}
")
# Rewritten only when it changes, so a touched but unchanged asset rebuilds nothing.
file(CONFIGURE OUTPUT "${USCITA}" CONTENT "${testo}" @ONLY)
