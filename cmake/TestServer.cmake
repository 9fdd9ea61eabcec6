# The test server module: a native shared object the module tests load
# from a temporary folder. It needs nothing from the framework's libraries.
add_library(test_server_module MODULE ${PROJECT_SOURCE_DIR}/tests/modules/TestServerModule.cc)
target_include_directories(test_server_module PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(test_server_module PROPERTIES
  PREFIX "" OUTPUT_NAME "TestServer" SUFFIX ".qv"
  CXX_VISIBILITY_PRESET hidden
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/modules)
target_link_options(test_server_module PRIVATE -Wl,--no-undefined)
if(TARGET test_modules)
  add_dependencies(test_modules test_server_module)
  target_compile_definitions(test_modules PRIVATE
    KROMA_TEST_SERVER="${CMAKE_CURRENT_BINARY_DIR}/modules/TestServer.qv")
endif()
