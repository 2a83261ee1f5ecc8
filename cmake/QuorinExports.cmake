# In a shared build each library exports only its public interface, listed as demangled-name
# patterns in cmake/exports/<area>.map (a linker version script); static builds are unchanged.
function(quorin_limit_exports target area)
  set(map ${PROJECT_SOURCE_DIR}/cmake/exports/${area}.map)
  if(BUILD_SHARED_LIBS AND EXISTS ${map})
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()
