# The kit's controls: buttons, inputs, validators, pop-overs, tables and
# progress views.
target_sources(vellora_kit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/INPopoverController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KitImages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLButton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLMovableView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLProgressIndicator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLScroller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLStringValidator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLWindow.cpp
)
