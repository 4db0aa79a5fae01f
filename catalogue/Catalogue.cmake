# dataaccess_catalogue_file(<format> <output> [TEMPLATE <file>]): a build step that writes
# <output> from the action catalogue (actions.txt) with GenerateCatalogue.cmake, whose comment
# lists the formats. Included by the library, the example tool (also when it is built on its
# own against an installed package), the Python module and the docs.
set(DATAACCESS_CATALOGUE_TABLE ${CMAKE_CURRENT_LIST_DIR}/actions.txt)
set(DATAACCESS_CATALOGUE_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/GenerateCatalogue.cmake)

function(dataaccess_catalogue_file format output)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "TEMPLATE" "")
  set(template_args)
  if(ARG_TEMPLATE)
    set(template_args -DTEMPLATE=${ARG_TEMPLATE})
  endif()
  get_filename_component(name ${output} NAME)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DTABLE=${DATAACCESS_CATALOGUE_TABLE} -DFORMAT=${format}
      -DOUTPUT=${output} ${template_args} -P ${DATAACCESS_CATALOGUE_GENERATOR}
    DEPENDS ${DATAACCESS_CATALOGUE_TABLE} ${DATAACCESS_CATALOGUE_GENERATOR} ${ARG_TEMPLATE}
    COMMENT "Writing ${name} from the action catalogue"
    VERBATIM)
endfunction()

# dataaccess_keys_file(<format> <output>): a build step that writes <output> from the table of
# parameter keys (keys.txt) with GenerateKeys.cmake, whose comment lists the formats. Included
# by the same builds as dataaccess_catalogue_file.
set(DATAACCESS_KEYS_TABLE ${CMAKE_CURRENT_LIST_DIR}/keys.txt)
set(DATAACCESS_KEYS_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/GenerateKeys.cmake)

function(dataaccess_keys_file format output)
  get_filename_component(name ${output} NAME)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DTABLE=${DATAACCESS_KEYS_TABLE} -DFORMAT=${format}
      -DOUTPUT=${output} -P ${DATAACCESS_KEYS_GENERATOR}
    DEPENDS ${DATAACCESS_KEYS_TABLE} ${DATAACCESS_KEYS_GENERATOR}
    COMMENT "Writing ${name} from the table of parameter keys"
    VERBATIM)
endfunction()
