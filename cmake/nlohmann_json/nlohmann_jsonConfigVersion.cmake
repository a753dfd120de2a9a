# The version of the build machine's JSON library (see nlohmann_jsonConfig.cmake).
set(_nlohmann_host /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
if(EXISTS ${_nlohmann_host} AND EXISTS /usr/include/nlohmann/json.hpp)
  include(${_nlohmann_host})
else()
  set(PACKAGE_VERSION 0)
  set(PACKAGE_VERSION_UNSUITABLE TRUE)
endif()
