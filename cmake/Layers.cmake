# The layers of the tree and the configure-time check that keeps links going downwards.
#
# The top CMakeLists.txt declares the layers, lowest first, each with the folders it holds:
#   vt_layer(<layer> <folder>...)
# and names the test support that lives beside the code it fakes:
#   vt_test_support(<target>...)
# A target is in the layer of the longest declared folder that contains its own folder. Executables and loadable
# modules are programs, and test support is what tests share: both are in the top layer wherever they live, since
# nothing may build on them. After every folder is added, vt_check_layers() walks each project target's link
# libraries, public and private, and fails the configure on a link to a target of a higher layer.

set_property(GLOBAL PROPERTY VT_LAYERS "")
set_property(GLOBAL PROPERTY VT_TEST_SUPPORT "")

# vt_layer(<layer> <folder>...): the next layer up, with the folders (relative to the checkout root) it holds.
function(vt_layer layer)
  if(NOT ARGN)
    message(FATAL_ERROR "vt_layer(${layer}): a layer needs at least one folder")
  endif()
  get_property(layers GLOBAL PROPERTY VT_LAYERS)
  if(layer IN_LIST layers)
    message(FATAL_ERROR "vt_layer(${layer}): the layer is declared twice")
  endif()
  foreach(folder IN LISTS ARGN)
    if(NOT IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${folder}")
      message(FATAL_ERROR "vt_layer(${layer}) lists ${folder}, which is not a folder of the tree")
    endif()
    get_property(owner GLOBAL PROPERTY VT_LAYER_OF_FOLDER_${folder})
    if(owner)
      message(FATAL_ERROR "vt_layer(${layer}) lists ${folder}, which layer ${owner} holds already")
    endif()
    set_property(GLOBAL PROPERTY VT_LAYER_OF_FOLDER_${folder} ${layer})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VT_LAYERS ${layer})
endfunction()

# vt_test_support(<target>...): libraries that only tests, benchmarks and fuzz targets link, kept in the folder of the
# code they fake or feed; they count as the top layer.
function(vt_test_support)
  set_property(GLOBAL APPEND PROPERTY VT_TEST_SUPPORT ${ARGN})
endfunction()

# The layer of a folder (relative to the checkout root): the one of the longest declared folder containing it, or
# empty.
function(_vt_layer_of_folder var folder)
  set(path "${folder}")
  while(NOT path STREQUAL "" AND NOT path STREQUAL ".")
    get_property(layer GLOBAL PROPERTY VT_LAYER_OF_FOLDER_${path})
    if(layer)
      set(${var} ${layer} PARENT_SCOPE)
      return()
    endif()
    get_filename_component(path "${path}" DIRECTORY)
  endwhile()
  set(${var} "" PARENT_SCOPE)
endfunction()

# The targets a link item may name once its generator expressions are resolved. A condition counts as true, since
# some configuration may take that branch; an install-only item links nothing in the build. The name is kept as
# written: whether it is a target, and which, is decided by the caller.
function(_vt_link_names var item)
  set(text "${item}")
  while(text MATCHES "\\$<")
    # The innermost expression: no "$<" or ">" inside it.
    if(NOT text MATCHES "\\$<([^<>]*)>")
      message(FATAL_ERROR "layer check: cannot read the link item ${item}")
    endif()
    set(expression "${CMAKE_MATCH_0}")
    set(body "${CMAKE_MATCH_1}")
    if(body MATCHES "^(LINK_ONLY|BUILD_INTERFACE|BUILD_LOCAL_INTERFACE|COMPILE_ONLY|TARGET_OBJECTS|TARGET_FILE|TARGET_LINKER_FILE|TARGET_NAME_IF_EXISTS|1):(.*)$")
      set(value "${CMAKE_MATCH_2}")
    elseif(body MATCHES "^(LINK_LIBRARY|LINK_GROUP):[^,]*,(.*)$")
      string(REPLACE "," ";" value "${CMAKE_MATCH_2}")
    elseif(body MATCHES "^(INSTALL_INTERFACE|0):")
      set(value "")
    elseif(body MATCHES "^[^:]*:")
      set(value "1")  # A condition, as $<CONFIG:Debug>: possibly true.
    else()
      set(value "1")  # A bare condition or value, as $<CONFIG>: no target.
    endif()
    string(REPLACE "${expression}" "${value}" text "${text}")
  endwhile()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# Every target defined in `dir` and below.
function(_vt_targets_below var dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _vt_targets_below(below "${subdir}")
    list(APPEND targets ${below})
  endforeach()
  set(${var} "${targets}" PARENT_SCOPE)
endfunction()

# The layer of a project target, and its folder for the message.
function(_vt_target_layer layer_var folder_var target)
  get_target_property(source_dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${source_dir}")
  get_target_property(type ${target} TYPE)
  get_property(test_support GLOBAL PROPERTY VT_TEST_SUPPORT)
  get_property(layers GLOBAL PROPERTY VT_LAYERS)
  if(type STREQUAL "EXECUTABLE" OR type STREQUAL "MODULE_LIBRARY" OR target IN_LIST test_support)
    list(GET layers -1 layer)
  else()
    _vt_layer_of_folder(layer "${folder}")
    if(NOT layer)
      message(FATAL_ERROR "layer check: ${target} is in ${folder}/, which no vt_layer() of the top CMakeLists.txt holds")
    endif()
  endif()
  set(${layer_var} ${layer} PARENT_SCOPE)
  set(${folder_var} ${folder} PARENT_SCOPE)
endfunction()

# vt_check_layers(): fails the configure when a project target links, publicly or privately, a project target of a
# higher layer. Imported targets (the Debian packages) and plain library names are outside the layers.
function(vt_check_layers)
  get_property(layers GLOBAL PROPERTY VT_LAYERS)
  list(JOIN layers " < " order)
  get_property(test_support GLOBAL PROPERTY VT_TEST_SUPPORT)
  foreach(target IN LISTS test_support)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "vt_test_support names ${target}, which no folder defines")
    endif()
  endforeach()

  _vt_targets_below(targets "${PROJECT_SOURCE_DIR}")
  set(findings "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    _vt_target_layer(layer folder ${target})
    list(FIND layers ${layer} rank)
    set(items "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${target} ${property})
      if(value)
        list(APPEND items ${value})
      endif()
    endforeach()
    set(seen "")
    foreach(item IN LISTS items)
      _vt_link_names(names "${item}")
      foreach(name IN LISTS names)
        # "::@(directory)" and "::@" mark links made from another folder's CMakeLists.txt.
        if(name STREQUAL "" OR name MATCHES "^::@" OR NOT TARGET "${name}")
          continue()
        endif()
        get_target_property(aliased "${name}" ALIASED_TARGET)
        if(aliased)
          set(name ${aliased})
        endif()
        get_target_property(imported ${name} IMPORTED)
        if(imported OR name IN_LIST seen)
          continue()
        endif()
        list(APPEND seen ${name})
        _vt_target_layer(linked_layer linked_folder ${name})
        list(FIND layers ${linked_layer} linked_rank)
        if(linked_rank GREATER rank)
          string(APPEND findings
            "  ${target} (layer ${layer}, ${folder}/) links ${name} (layer ${linked_layer}, ${linked_folder}/)\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(findings)
    message(FATAL_ERROR
      "layer check: a target may link only targets of its own layer and the layers below (${order}):\n"
      "${findings}"
      "Move the code to the layer it belongs to, or the link away; the layers are declared in the top "
      "CMakeLists.txt.")
  endif()
endfunction()
