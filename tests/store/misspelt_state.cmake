# A statement that names no state must not build: misspelt_state.cpp builds
# with a known name, and fails at the check with a misspelt one in each form.
# Run with -DCXX=<compiler> -DROOT=<source tree>.
set(src ${ROOT}/tests/fixtures/states/misspelt_state.cpp)
function(compile state form)
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${ROOT} -DSTATE=${state} -DFORM=${form} ${src}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  set(rc ${rc} PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()
compile(pending 0)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a known name does not build:\n${err}")
endif()
foreach(form 1 2)
  compile(pendng ${form})
  if(rc EQUAL 0 OR NOT err MATCHES "unknown_state_name_in_statement")
    message(FATAL_ERROR "form ${form}: a misspelt name did not stop the build at the check:\n${err}")
  endif()
endforeach()
