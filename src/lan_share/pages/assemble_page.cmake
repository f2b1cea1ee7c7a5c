# cmake -DPAGE=page.html -DOUTPUT=out.html -P assemble_page.cmake
# Puts common.css and common.js (beside the page) where the page holds the lines
# "/*@common.css@*/" and "/*@common.js@*/", so both pages share one source and each is still
# served as one self-contained document.
get_filename_component(dir "${PAGE}" DIRECTORY)
file(READ "${PAGE}" page)
foreach(part common.css common.js)
  set(marker "/*@${part}@*/\n")
  string(FIND "${page}" "${marker}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} has no line ${marker}")
  endif()
  file(READ "${dir}/${part}" text)
  string(REPLACE "${marker}" "${text}" page "${page}")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${page}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
