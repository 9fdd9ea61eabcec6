# The test server module: a native shared object the module tests load
# from a temporary folder. It needs nothing from the framework's libraries.
# Like a real server it carries its resource library in its section
# "qvrsrc", packed by the host tool that packs the program's own.
set(KROMA_TEST_SERVER_ZMK ${CMAKE_CURRENT_BINARY_DIR}/modules/TestServer.zmk)
set(KROMA_TEST_SERVER_RESOURCES ${PROJECT_SOURCE_DIR}/tests/modules/TestServerResources)
add_custom_command(
  OUTPUT ${KROMA_TEST_SERVER_ZMK}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/modules
  COMMAND mkzmk ${KROMA_TEST_SERVER_ZMK} ${KROMA_TEST_SERVER_RESOURCES} Greeting.txt
  DEPENDS mkzmk ${KROMA_TEST_SERVER_RESOURCES}/Greeting.txt
  COMMENT "Packing the test server's resource library"
  VERBATIM)
add_custom_target(test_server_zmk DEPENDS ${KROMA_TEST_SERVER_ZMK})

add_library(test_server_module MODULE ${PROJECT_SOURCE_DIR}/tests/modules/TestServerModule.cc)
add_dependencies(test_server_module test_server_zmk)
set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/modules/TestServerModule.cc PROPERTIES
  OBJECT_DEPENDS ${KROMA_TEST_SERVER_ZMK})
target_compile_definitions(test_server_module PRIVATE KROMA_TEST_SERVER_ZMK="${KROMA_TEST_SERVER_ZMK}")
target_include_directories(test_server_module PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(test_server_module PROPERTIES
  PREFIX "" OUTPUT_NAME "TestServer" SUFFIX ".qv"
  CXX_VISIBILITY_PRESET hidden
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/modules)
target_link_options(test_server_module PRIVATE -Wl,--no-undefined)
if(TARGET test_modules)
  add_dependencies(test_modules test_server_module)
  target_compile_definitions(test_modules PRIVATE
    KROMA_TEST_SERVER="${CMAKE_CURRENT_BINARY_DIR}/modules/TestServer.qv"
    KROMA_TEST_SERVER_ZMK="${KROMA_TEST_SERVER_ZMK}")
endif()
