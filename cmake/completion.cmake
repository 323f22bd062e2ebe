# Writes lbr's completion script for one shell: cmake -DLBR=PATH -DLBR_SHELL=bash
# -DOUT=FILE -P completion.cmake. The script comes from the built lbr itself
# (lbr completion SHELL), made from its own table of commands and options.
execute_process(COMMAND ${LBR} completion ${LBR_SHELL} OUTPUT_FILE ${OUT}.new
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT}.new)
  message(FATAL_ERROR "lbr completion ${LBR_SHELL} failed: ${status}")
endif()
file(RENAME ${OUT}.new ${OUT})
