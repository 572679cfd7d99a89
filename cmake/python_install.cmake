# The Python package bvksftp, installed for the interpreter that will use it: a virtual
# environment's own when the install prefix is one, else the system interpreter's folder under
# the prefix (BVK_PYTHON_INSTALL_DIR chooses another). The package records the installed
# library folder, so it loads this install's module without any environment variable.
option(BVK_INSTALL_PYTHON "Install the Python package bvksftp" ON)
set(BVK_PYTHON_INSTALL_DIR "" CACHE STRING
  "Folder for the Python package, absolute or below the prefix (empty: chosen at install time)")

if(BVK_INSTALL_PYTHON)
  find_program(BVK_PYTHON_FOR_INSTALL python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT BVK_PYTHON_FOR_INSTALL)
    find_package(Python3 COMPONENTS Interpreter)
    set(BVK_PYTHON_FOR_INSTALL ${Python3_EXECUTABLE})
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(bvk_python_libdir "${CMAKE_INSTALL_LIBDIR}")
  else()
    set(bvk_python_libdir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
  endif()
  if(BVK_PYTHON_FOR_INSTALL)
    install(CODE "
      execute_process(
        COMMAND \"${BVK_PYTHON_FOR_INSTALL}\"
          \"${CMAKE_CURRENT_SOURCE_DIR}/python/build_backend/bvksftp_build.py\" install
          --prefix \"\${CMAKE_INSTALL_PREFIX}\" --libdir \"${bvk_python_libdir}\"
          --site-dir \"${BVK_PYTHON_INSTALL_DIR}\" --destdir \"\$ENV{DESTDIR}\"
        RESULT_VARIABLE bvk_python_result)
      if(NOT bvk_python_result EQUAL 0)
        message(FATAL_ERROR \"the Python package was not installed\")
      endif()")
  else()
    message(STATUS "No Python interpreter: the Python package is not installed")
  endif()
endif()
