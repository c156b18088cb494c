# The windows that administer a service's users, groups and tokens over the user store's
# administration; the password dialog in front of the studio's guarded steps.
sendalon_object_library(gui_auth SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/simple_auth_forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/password_check_form.cpp
  DEPENDS gui_dialogs gui_skins app_auth classes_texts Qt6::Widgets
)
