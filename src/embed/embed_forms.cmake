# cmake -DIN=file -DOUT=stem -DTEXT=0|1 -DGZIP=gzip -DBROTLI=brotli -P embed_forms.cmake
#
# Writes the build-time forms of one built-in file: stem.etag, the first 16 hex
# digits of the file's SHA-256; stem.gz (gzip -9, without name or time stamp, so
# that builds are reproducible) and stem.br (Brotli, quality 11) for a text file.
# A compressed form that is not smaller than the file is written empty, which
# means "none"; so are both for a file that is not text.
file(SHA256 "${IN}" hash)
string(SUBSTRING "${hash}" 0 16 tag)
file(WRITE "${OUT}.etag" "${tag}")

file(SIZE "${IN}" size)
foreach(form gz br)
  set(dest "${OUT}.${form}")
  if(NOT TEXT)
    file(WRITE "${dest}" "")
    continue()
  endif()
  if(form STREQUAL "gz")
    set(cmd "${GZIP}" -9 -n -c "${IN}")
  else()
    set(cmd "${BROTLI}" -q 11 -c "${IN}")
  endif()
  execute_process(COMMAND ${cmd} OUTPUT_FILE "${dest}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${cmd}: ${rc}")
  endif()
  file(SIZE "${dest}" packed)
  if(NOT packed LESS size)
    file(WRITE "${dest}" "")
  endif()
endforeach()
