# cmake -DZEVACARD=path/to/zevacard -DOUT=file.h2m -P ZevacardCommands.cmake
#
# Writes a help2man include file with a COMMANDS section: for every command
# the overview (`zevacard --help`) lists, its own `zevacard COMMAND --help`,
# word for word, so the manual says what the tool says.

execute_process(COMMAND ${ZEVACARD} --help OUTPUT_VARIABLE overview RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zevacard --help failed (${status})")
endif()

# The overview lists one synopsis a line ("  zevacard start [--cards N] ..."),
# a long one going on in lines indented further; its last line is the exit
# status.
string(REPLACE ";" "\\;" overview "${overview}")
string(REPLACE "\n" ";" lines "${overview}")
set(commands "")
set(synopses "")
set(exit_status "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  zevacard (.*)$")
    list(APPEND synopses "${CMAKE_MATCH_1}")
    if(CMAKE_MATCH_1 MATCHES "^([a-z]+)")
      list(APPEND commands ${CMAKE_MATCH_1})
    endif()
  elseif(line MATCHES "^      +(.*)$" AND synopses)
    list(POP_BACK synopses last)
    list(APPEND synopses "${last} ${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Exit status: (.*)$")
    set(exit_status "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES commands)
if(NOT commands OR NOT exit_status)
  message(FATAL_ERROR "zevacard --help lists no commands or no exit status:\n${overview}")
endif()

# Text as roff shows it: backslashes and leading dots or quotes escaped,
# hyphens as the minus sign that options are typed with.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(page "[SYNOPSIS]\n")
foreach(synopsis IN LISTS synopses)
  roff_text("${synopsis}" synopsis)
  string(APPEND page ".B zevacard\n${synopsis}\n.br\n")
endforeach()
string(APPEND page "[COMMANDS]\nEach command explains itself with \\fBzevacard\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR:\n")
foreach(command IN LISTS commands)
  execute_process(COMMAND ${ZEVACARD} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "zevacard ${command} --help failed (${status})")
  endif()
  string(REGEX REPLACE "\n+$" "" help "${help}")
  roff_text("${help}" help)
  string(APPEND page ".SS \"${command}\"\n.nf\n${help}\n.fi\n")
endforeach()
roff_text("${exit_status}" exit_status)
string(APPEND page "[EXIT STATUS]\n${exit_status}\n")
file(WRITE ${OUT} "${page}")
