# Windows resources of an executable: its version information from the project's one version, its
# manifest (a template, given the same version) and any further resource scripts.
#
#   velto_recursos_windows(<target> DESCRICAO <text> MANIFESTO <template> [RC <script> ...] [INCLUDE <dir> ...])
#
# Leaves in <binary dir>/recursos-<target>/ the manifest, "manifesto.rc" (the manifest alone, for a test
# program that must run as the executable does) and "recursos.rc", which the target compiles.
set(VELTO_RECURSOS_MODELOS ${CMAKE_CURRENT_LIST_DIR})

function(velto_recursos_windows alvo)
  cmake_parse_arguments(ARG "" "DESCRICAO;MANIFESTO" "RC;INCLUDE" ${ARGN})
  set(pasta ${CMAKE_CURRENT_BINARY_DIR}/recursos-${alvo})
  set(VELTO_RECURSO_ALVO ${alvo})
  set(VELTO_RECURSO_DESCRICAO "${ARG_DESCRICAO}")
  # Four numbers, as Windows writes a version.
  set(VELTO_RECURSO_VERSAO "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(VELTO_RECURSO_VERSAO_VIRGULAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  configure_file(${ARG_MANIFESTO} ${pasta}/${alvo}.manifest @ONLY)
  configure_file(${VELTO_RECURSOS_MODELOS}/VersaoWindows.rc.in ${pasta}/versao.rc @ONLY)
  file(CONFIGURE OUTPUT ${pasta}/manifesto.rc CONTENT "1 24 \"${pasta}/${alvo}.manifest\"\n")
  set(texto "#include \"${pasta}/manifesto.rc\"\n#include \"${pasta}/versao.rc\"\n")
  foreach(rc IN LISTS ARG_RC)
    string(APPEND texto "#include \"${rc}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${pasta}/recursos.rc CONTENT "${texto}")
  target_sources(${alvo} PRIVATE ${pasta}/recursos.rc)
  # windres finds the files that a script names in its include folders too.
  foreach(dir IN LISTS ARG_INCLUDE)
    target_include_directories(${alvo} PRIVATE $<$<COMPILE_LANGUAGE:RC>:${dir}>)
  endforeach()
  set_source_files_properties(${pasta}/recursos.rc PROPERTIES
    OBJECT_DEPENDS "${pasta}/manifesto.rc;${pasta}/versao.rc;${pasta}/${alvo}.manifest;${ARG_RC}")
endfunction()
