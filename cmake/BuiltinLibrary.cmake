# The built-in resource library: the language files under resources/ are
# packed by the host tool mkzmk into a ZMK library, which is embedded in the
# section "qvrsrc" of every program that links qvcore.

set(KROMA_BUILTIN_FILES
  Kroma/Languages/English.lng
  Qv/Languages/Czech.lng
  Qv/Languages/Default.lng)

add_executable(mkzmk ${PROJECT_SOURCE_DIR}/tools/mkzmk.cpp)
target_link_libraries(mkzmk PRIVATE qvcore)

set(KROMA_BUILTIN_ZMK ${PROJECT_BINARY_DIR}/builtin/qvrsrc.zmk)
set(KROMA_BUILTIN_INPUTS "")
foreach(f ${KROMA_BUILTIN_FILES})
  list(APPEND KROMA_BUILTIN_INPUTS ${PROJECT_SOURCE_DIR}/resources/${f})
endforeach()

add_custom_command(
  OUTPUT ${KROMA_BUILTIN_ZMK}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/builtin
  COMMAND mkzmk ${KROMA_BUILTIN_ZMK} ${PROJECT_SOURCE_DIR}/resources ${KROMA_BUILTIN_FILES}
  DEPENDS mkzmk ${KROMA_BUILTIN_INPUTS}
  COMMENT "Packing the built-in resource library"
  VERBATIM)

set(KROMA_BUILTIN_SOURCE ${PROJECT_BINARY_DIR}/builtin/BuiltinLibraryData.cpp)
file(WRITE ${KROMA_BUILTIN_SOURCE}.in
"// Generated: embeds the built-in resource library in the section qvrsrc.
asm(\".section qvrsrc,\\\"a\\\"\\n\"
    \".globl qv_builtin_library_start\\n\"
    \"qv_builtin_library_start:\\n\"
    \".incbin \\\"@KROMA_BUILTIN_ZMK@\\\"\\n\"
    \".globl qv_builtin_library_end\\n\"
    \"qv_builtin_library_end:\\n\"
    \".previous\\n\");
")
configure_file(${KROMA_BUILTIN_SOURCE}.in ${KROMA_BUILTIN_SOURCE} @ONLY)
set_source_files_properties(${KROMA_BUILTIN_SOURCE} PROPERTIES OBJECT_DEPENDS ${KROMA_BUILTIN_ZMK})

add_library(qvrsrc STATIC ${KROMA_BUILTIN_SOURCE})
add_custom_target(qvrsrc_zmk DEPENDS ${KROMA_BUILTIN_ZMK})
add_dependencies(qvrsrc qvrsrc_zmk)

# Every program linked with qvcore carries the library, except the tool that
# makes it (libraries in between do not depend on it, so no cycle forms).
# The core refers to the library's symbols weakly, which alone would not pull
# it out of the archive: the start symbol is asked for explicitly.
set(KROMA_BUILTIN_CONSUMER
  "$<AND:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>,$<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,mkzmk>>>")
target_link_libraries(qvcore INTERFACE "$<${KROMA_BUILTIN_CONSUMER}:qvrsrc>")
target_link_options(qvcore INTERFACE "$<${KROMA_BUILTIN_CONSUMER}:LINKER:--undefined=qv_builtin_library_start>")
