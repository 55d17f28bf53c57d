# mx_stand_in_player(target folder): the stand-in player library (StandInPlayer.cpp) as
# VXA_Player.so in `folder`, where a client library beside it or a test copies it from.
function(mx_stand_in_player target folder)
  add_library(${target} MODULE ${CMAKE_SOURCE_DIR}/tests/support/StandInPlayer.cpp)
  target_link_libraries(${target} PRIVATE hbx2_foundation)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME VXA_Player LIBRARY_OUTPUT_DIRECTORY ${folder})
  mx_warnings(${target})
endfunction()
