/*
 * Keeps one factory for the whole process in a function-local static; while it is empty, the
 * shell's own minimal list is made.
 */
#include "shell/FilesListScreen.h"

#include "shell/MinimalFilesListViewController.h"

namespace vellora {
namespace {

FilesListScreen::Factory& factory() {
    static FilesListScreen::Factory made;
    return made;
}

}  // namespace

QWidget* FilesListScreen::make() {
    if (factory()) return factory()();
    return new MinimalFilesListViewController;
}

void FilesListScreen::setFactory(Factory made) {
    factory() = std::move(made);
}

}  // namespace vellora
