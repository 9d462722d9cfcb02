# The Python module korvane._korvane. Built against Debian's /usr/bin/python3
# (never a pyenv one first on PATH) into <build>/python/korvane/ beside links to
# the package's own files, so that <build>/python is an importable package root.
# The default build also links the module into the source package python/korvane.
set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python the module is built for")
set(PYBIND11_FINDPYTHON ON)
find_package(Python 3.11 EXACT REQUIRED COMPONENTS Interpreter Development.Module
  OPTIONAL_COMPONENTS Development.Embed)
find_package(pybind11 CONFIG REQUIRED)

# A sanitizer build keeps its module to itself: it only loads with the sanitizer
# runtime preloaded.
if(KORVANE_SANITIZE)
  set(korvane_source_link_default OFF)
else()
  set(korvane_source_link_default ON)
endif()
option(KORVANE_PYTHON_SOURCE_LINK "Link the built module into python/korvane" ${korvane_source_link_default})

# pybind11 declares its namespace with hidden visibility; code holding its
# objects must be hidden too.
korvane_library(korvane_python DIRS src/python src/python/repo src/python/xml
  LIBS korvane_cli korvane_spec korvane_conformance korvane_store korvane_repo korvane_xml pybind11::headers Python::Module)
set_target_properties(korvane_python PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

set(korvane_package_dir "${PROJECT_BINARY_DIR}/python/korvane")
pybind11_add_module(_korvane MODULE src/python/init/init.cpp)
target_link_libraries(_korvane PRIVATE korvane_python)
set_target_properties(_korvane PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${korvane_package_dir}")

file(GLOB korvane_package_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/python/korvane/*.py")
# The type stubs (a stub package beside the module, and stubs of the short
# paths korvane.xml, korvane.repo and korvane.repo.aio) and their marker.
list(APPEND korvane_package_files "${PROJECT_SOURCE_DIR}/python/korvane/py.typed"
  "${PROJECT_SOURCE_DIR}/python/korvane/_korvane" "${PROJECT_SOURCE_DIR}/python/korvane/repo"
  "${PROJECT_SOURCE_DIR}/python/korvane/xml.pyi")
foreach(file IN LISTS korvane_package_files)
  get_filename_component(name ${file} NAME)
  file(MAKE_DIRECTORY "${korvane_package_dir}")
  file(CREATE_LINK "${file}" "${korvane_package_dir}/${name}" SYMBOLIC)
endforeach()
if(KORVANE_PYTHON_SOURCE_LINK)
  add_custom_command(TARGET _korvane POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink "$<TARGET_FILE:_korvane>"
            "${PROJECT_SOURCE_DIR}/python/korvane/$<TARGET_FILE_NAME:_korvane>"
    VERBATIM)
endif()

# The Python-object store inside an embedded interpreter.
if(TARGET Python::Python)
  add_executable(py_store_test tests/cpp/python/py_store_test.cpp)
  korvane_test_code(py_store_test)
  target_link_libraries(py_store_test PRIVATE korvane_python korvane_conformance pybind11::embed GTest::gtest_main)
  set_target_properties(py_store_test PROPERTIES CXX_VISIBILITY_PRESET hidden)
  korvane_add_gtest(py_store_test)
endif()
