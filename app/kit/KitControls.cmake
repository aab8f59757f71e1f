# The kit's controls: buttons, inputs, validators, pop-overs, tables and
# progress views.
target_sources(vellora_kit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ClientBadge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Compositing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DialogKeyboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DisplayName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/INPopoverController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyboardTrace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KitImages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MultilineTextField.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NSDateTimeToStringTransformer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReadingOrderFocus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScreenHeader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SearchText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextEntry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLButton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLDirectoryCellDelegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLDirectoryCellView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLHintViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLIndexSetToBoolTransformer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLMovableView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLOutlineView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLPopoverViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLPopoverViewControllerProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLProgressIndicator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLRTFDataToAttributedStringTransformer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLScrollView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLScroller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLSelectDatePopoverViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLStringValidator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLTableRowView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLTableView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLTextField.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLTextInputView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VLWindow.cpp
)
