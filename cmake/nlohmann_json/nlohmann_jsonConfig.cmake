# For the cross build: the build machine's header-only JSON library, with only
# its own headers made visible to the cross compiler (the build machine's
# other headers must never reach it).
set(_nlohmann_include ${CMAKE_BINARY_DIR}/host-include)
if(NOT EXISTS ${_nlohmann_include}/nlohmann/json.hpp)
  file(MAKE_DIRECTORY ${_nlohmann_include})
  file(CREATE_LINK /usr/include/nlohmann ${_nlohmann_include}/nlohmann SYMBOLIC)
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_nlohmann_include})
endif()
