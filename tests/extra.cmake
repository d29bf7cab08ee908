# ---- files: the start-up tests load the built shared library with dlopen ----
if(TARGET vlm_test_interface AND TARGET vlmcore)
  add_dependencies(vlm_test_interface vlmcore)
endif()
# ---- end files ----
